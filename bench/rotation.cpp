// Turning and mirroring a large picture beside reference loops in the same process, on the same
// picture (a 24-bit BMP file named by ZAF_ROTATE_BMP; bench/run_rotation.sh makes a 6000 × 4000
// one):
//  - 30 degrees against a plain single-threaded nearest-neighbour loop in double;
//  - 90, 180 and 270 degrees against a cache-tiled single-threaded transpose;
//  - mirroring (into a fresh 24-bit NkDIB image) against a memcpy of the pixels into a fresh
//    bitmap of the same size.
// Ours runs on the machine's cores (up to eight) and, for comparison, on one thread.
//
// --verify compares the 30-degree result (and a few other angles) with the rotation written the
// literal way, bit for bit. --memory ANGLE prints resident memory with the picture loaded, its
// peak during the turn, and the bytes of the 32-bit source copy and the result, in kB.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QString>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Mirror.h"
#include "platform/graphics/NkDib.h"
#include "platform/graphics/Rotation.h"

namespace
{

const TBitmap &Picture()
{
    static TBitmap picture = [] {
        TBitmap loaded;
        loaded.LoadFromFile(QString::fromLocal8Bit(qgetenv("ZAF_ROTATE_BMP")));
        return loaded;
    }();
    return picture;
}

const TBitmap &Source32()
{
    static TBitmap source = [] {
        TBitmap converted;
        converted.CopyFrom(Picture());
        converted.SetPixelFormat(TPixelFormat::pf32bit);
        return converted;
    }();
    return source;
}

TBitmap DestinationFor(const TRotationGeometry &geometry)
{
    TBitmap destination;
    destination.Allocate(geometry.width, geometry.height, TPixelFormat::pf32bit);
    std::memset(destination.ScanLine(0), 0, destination.RowBytes() * std::size_t(geometry.height));
    return destination;
}

void Ours(benchmark::State &state, int angle, int threads)
{
    const TBitmap &source = Source32();
    const TRotationGeometry geometry = RotationGeometryOf(angle, source.Width(), source.Height());
    TBitmap destination = DestinationFor(geometry);
    for (auto _ : state) {
        RotateRows(source, destination, geometry, threads);
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(double(geometry.width) * geometry.height / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The whole turn as the picture window does it: the 32-bit copy of the 24-bit picture, the new
// result, the pixels.
void OursWhole(benchmark::State &state, int angle)
{
    const TBitmap &picture = Picture();
    for (auto _ : state) {
        TBitmap rotated = RotatedBitmap(picture, angle);
        benchmark::DoNotOptimize(rotated.ScanLine(0));
    }
}

// Nearest neighbour, each destination pixel's centre mapped back into the source in double.
void PlainDouble(benchmark::State &state, int angle)
{
    const TBitmap &source = Source32();
    const TRotationGeometry geometry = RotationGeometryOf(angle, source.Width(), source.Height());
    TBitmap destination = DestinationFor(geometry);
    const double theta = angle * M_PI / 180;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const int w = source.Width();
    const int h = source.Height();
    const int dw = geometry.width;
    const int dh = geometry.height;
    const auto *pixels = reinterpret_cast<const std::uint32_t *>(source.ScanLine(0));
    for (auto _ : state) {
        for (int j = 0; j < dh; ++j) {
            auto *row = reinterpret_cast<std::uint32_t *>(destination.ScanLine(j));
            const double v = j + 0.5 - dh / 2.0;
            for (int i = 0; i < dw; ++i) {
                const double u = i + 0.5 - dw / 2.0;
                const double x = w / 2.0 + c * u + s * v;
                const double y = h / 2.0 - s * u + c * v;
                // Truncation is the floor for the points that can fall inside.
                row[i] = x >= 0 && x < w && y >= 0 && y < h
                             ? pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)]
                             : kRotationBackground;
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(dw) * dh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// A quarter turn to the right as a transpose in 64 × 64 tiles: destination (i, j) takes source
// (j, h − 1 − i).
void TiledTranspose(benchmark::State &state)
{
    const TBitmap &source = Source32();
    const int w = source.Width();
    const int h = source.Height();
    TBitmap destination;
    destination.Allocate(h, w, TPixelFormat::pf32bit);
    std::memset(destination.ScanLine(0), 0, destination.RowBytes() * std::size_t(w));
    const auto *from = reinterpret_cast<const std::uint32_t *>(source.ScanLine(0));
    auto *to = reinterpret_cast<std::uint32_t *>(destination.ScanLine(0));
    constexpr int kTile = 64;
    for (auto _ : state) {
        for (int j0 = 0; j0 < w; j0 += kTile)
            for (int i0 = 0; i0 < h; i0 += kTile)
                for (int j = j0; j < std::min(j0 + kTile, w); ++j)
                    for (int i = i0; i < std::min(i0 + kTile, h); ++i)
                        to[std::size_t(j) * std::size_t(h) + std::size_t(i)] =
                            from[std::size_t(h - 1 - i) * std::size_t(w) + std::size_t(j)];
        benchmark::ClobberMemory();
    }
}

void OursMirror(benchmark::State &state, TMirror direction)
{
    const TBitmap &picture = Picture();
    for (auto _ : state) {
        std::unique_ptr<TNkDIB> mirrored = MirroredDib(&picture, direction);
        benchmark::DoNotOptimize(mirrored->Bitmap().ScanLine(0));
    }
}

void Memcpy(benchmark::State &state)
{
    const TBitmap &picture = Picture();
    const std::size_t bytes = picture.RowBytes() * std::size_t(picture.Height());
    for (auto _ : state) {
        TBitmap copy;
        copy.Allocate(picture.Width(), picture.Height(), picture.PixelFormat());
        std::memcpy(copy.ScanLine(0), picture.ScanLine(0), bytes);
        benchmark::DoNotOptimize(copy.ScanLine(0));
    }
}

// The rule written out: two long double additions per pixel, a correction per row.
TBitmap LiteralRotation(const TBitmap &source, int angle)
{
    const TRotationGeometry g = RotationGeometryOf(angle, source.Width(), source.Height());
    TBitmap result = DestinationFor(g);
    const auto *pixels = reinterpret_cast<const std::uint32_t *>(source.ScanLine(0));
    const int w = source.Width();
    const int h = source.Height();
    long double x = g.x;
    long double y = g.y;
    for (int j = 0; j < g.height; ++j) {
        auto *row = reinterpret_cast<std::uint32_t *>(result.ScanLine(j));
        for (int i = 0; i < g.width; ++i) {
            const long double fx = floorl(x);
            const long double fy = floorl(y);
            row[i] = fx >= 0 && fx < w && fy >= 0 && fy < h
                         ? pixels[std::size_t(fy) * std::size_t(w) + std::size_t(fx)]
                         : kRotationBackground;
            x = x + g.c;
            y = y - g.s;
        }
        x = x + g.s - g.c * g.width;
        y = y + g.c + g.s * g.width;
    }
    return result;
}

int Verify()
{
    const TBitmap &source = Source32();
    int status = 0;
    for (int angle : {1, 30, 45, 89, 90, 91, 180, 269, 359}) {
        const TBitmap expected = LiteralRotation(source, angle);
        const TRotationGeometry geometry =
            RotationGeometryOf(angle, source.Width(), source.Height());
        TBitmap result = DestinationFor(geometry);
        RotateRows(source, result, geometry);
        const bool same = std::memcmp(result.ScanLine(0), expected.ScanLine(0),
                                      result.RowBytes() * std::size_t(result.Height())) == 0;
        std::printf("rotate_exact_%dx%d_%d: %s\n", source.Width(), source.Height(), angle,
                    same ? "yes" : "NO");
        if (!same)
            status = 1;
    }
    return status;
}

long StatusKb(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0)
            value = std::atol(line + length);
    if (status)
        std::fclose(status);
    return value;
}

int MeasureMemory(int angle)
{
    TBitmap picture;
    picture.LoadFromFile(QString::fromLocal8Bit(qgetenv("ZAF_ROTATE_BMP")));
    const std::int64_t pictureWidth = picture.Width();
    const std::int64_t pictureHeight = picture.Height();
    // Resets the peak to the current resident size.
    if (FILE *reset = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", reset);
        std::fclose(reset);
    }
    const long before = StatusKb("VmRSS:");
    const TRotationGeometry geometry = RotationGeometryOf(angle, picture.Width(), picture.Height());
    AssignRotated(picture, RotatedBitmap(picture, angle));
    const long peak = StatusKb("VmHWM:");
    const long sourceKb = long(std::int64_t(4) * pictureWidth * pictureHeight / 1024);
    const long resultKb = long(std::int64_t(4) * geometry.width * geometry.height / 1024);
    std::printf("before=%ld peak=%ld source=%ld result=%ld\n", before, peak, sourceKb, resultKb);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("ZAF_ROTATE_BMP")) {
        std::fprintf(stderr, "bench_rotation: set ZAF_ROTATE_BMP to a 24-bit BMP file\n");
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--verify") == 0)
        return Verify();
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
        return MeasureMemory(std::atoi(argv[2]));

    auto add = [](const char *name, auto function, auto... arguments) {
        benchmark::RegisterBenchmark(name, function, arguments...)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("rotate30/ours", Ours, 30, 0);
    add("rotate30/ours_1thread", Ours, 30, 1);
    add("rotate30/plain_double", PlainDouble, 30);
    add("rotate30/ours_whole", OursWhole, 30);
    for (int angle : {90, 180, 270}) {
        static char names[3][2][32];
        const int k = angle / 90 - 1;
        std::snprintf(names[k][0], sizeof names[k][0], "rotate%d/ours", angle);
        std::snprintf(names[k][1], sizeof names[k][1], "rotate%d/ours_1thread", angle);
        add(names[k][0], Ours, angle, 0);
        add(names[k][1], Ours, angle, 1);
    }
    add("rotate90/tiled_transpose", TiledTranspose);
    add("mirror/ours_left_right", OursMirror, TMirror::LeftRight);
    add("mirror/ours_top_bottom", OursMirror, TMirror::TopBottom);
    add("mirror/memcpy", Memcpy);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
