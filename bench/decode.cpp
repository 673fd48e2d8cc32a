// Decoding pictures into bitmaps beside the reference in one run: JPEG files against
// `djpeg -outfile /dev/null` on the same file, BMP files against reading the file's bytes.
// Files come from ZAF_DECODE_JPEG and ZAF_DECODE_BMP (each a list separated by ":").
// With ZAF_DECODE_BANDS="1:2:4:8" each JPEG file is also decoded from memory in that many bands
// ("bands_N/FILE"), to see where more threads stop helping.
//
// With --memory FILE the program instead loads FILE into a picture once and prints its resident
// memory before ("empty"), its peak, and the bytes of the decoded bitmap, in kB.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegDecode.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Picture.h"

extern char **environ;

namespace
{

QStringList FilesOf(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

void LoadJpeg(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        TJPEGImage image;
        image.LoadFromFile(path);
        benchmark::DoNotOptimize(image.Bitmap().ScanLine(0));
    }
}

void DecodeInBands(benchmark::State &state, const QString &path, int bands)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the file cannot be read");
        return;
    }
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        std::unique_ptr<TBitmap> bitmap =
            DecodeJpegInBands(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                              std::size_t(bytes.size()), {}, false, bands);
        if (!bitmap) {
            state.SkipWithError("the file is not decoded in bands");
            return;
        }
        benchmark::DoNotOptimize(bitmap->ScanLine(0));
    }
}

void RunDjpeg(benchmark::State &state, const QString &path)
{
    QByteArray file = path.toLocal8Bit();
    char program[] = "djpeg";
    char outfile[] = "-outfile";
    char null[] = "/dev/null";
    char *argv[] = {program, outfile, null, file.data(), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, "djpeg", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("djpeg cannot be started");
            return;
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("djpeg failed");
            return;
        }
    }
}

void DecodeBmp(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        TBitmap bitmap;
        bitmap.LoadFromFile(path);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}

// The reference: the file's bytes read into a fresh buffer of its size, mapped in huge pages so
// that its page faults cost as little as a fresh buffer's can.
void ReadFile(benchmark::State &state, const QString &path)
{
    QByteArray name = path.toLocal8Bit();
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    for (auto _ : state) {
        int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        auto size = std::size_t(::lseek(fd, 0, SEEK_END));
        std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
        void *mapped =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        auto *bytes = reinterpret_cast<char *>(
            (reinterpret_cast<std::uintptr_t>(mapped) + kHugePage - 1) / kHugePage * kHugePage);
        ::madvise(bytes, length - kHugePage, MADV_HUGEPAGE);
        std::size_t done = 0;
        while (done < size) {
            ssize_t got = ::pread(fd, bytes + done, size - done, off_t(done));
            if (got <= 0)
                break;
            done += std::size_t(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(bytes);
        ::munmap(mapped, length);
    }
}

long StatusKb(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    std::size_t length = std::strlen(field);
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0)
            value = std::atol(line + length);
    if (status)
        std::fclose(status);
    return value;
}

int MeasureMemory(int argc, char **argv, const char *path)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterBuiltinGraphicFormats();
    long empty = StatusKb("VmRSS:");
    TPicture picture;
    picture.LoadFromFile(QString::fromLocal8Bit(path));
    long peak = StatusKb("VmHWM:");
    auto *jpeg = dynamic_cast<TJPEGImage *>(picture.Graphic());
    const TBitmap &bitmap = jpeg ? jpeg->Bitmap() : picture.Bitmap();
    long bitmapKb = long(bitmap.RowBytes() * std::size_t(bitmap.Height()) / 1024);
    std::printf("empty=%ld peak=%ld bitmap=%ld\n", empty, peak, bitmapKb);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
        return MeasureMemory(argc, argv, argv[2]);
    for (const QString &path : FilesOf("ZAF_DECODE_JPEG")) {
        QString name = QFileInfo(path).fileName();
        benchmark::RegisterBenchmark(("ours/" + name).toStdString().c_str(), LoadJpeg, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("reference/" + name).toStdString().c_str(), RunDjpeg, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const QString &bands : FilesOf("ZAF_DECODE_BANDS"))
            benchmark::RegisterBenchmark(("bands_" + bands + "/" + name).toStdString().c_str(),
                                         DecodeInBands, path, bands.toInt())
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    for (const QString &path : FilesOf("ZAF_DECODE_BMP")) {
        QString name = QFileInfo(path).fileName();
        benchmark::RegisterBenchmark(("ours/" + name).toStdString().c_str(), DecodeBmp, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("reference/" + name).toStdString().c_str(), ReadFile, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
