#include "platform/graphics/Rotation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/graphics/JpegImage.h"
#include "platform/graphics/NkDib.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "rotation needs the x87 extended type for long double");

namespace
{

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// ---------------------------------------------------------------------------------------------
// Exact stepping of a long double chain v := v + step.
//
// A finite long double is ±m·2^q with a 64-bit integer m. Within one binade (2^63 <= m < 2^64,
// q fixed) the sum v + step is rounded to a multiple of 2^q, so it equals ±(m + δ)·2^q with δ
// the step rounded to a whole number of 2^q — as long as the exact sum stays inside the binade
// and the step's remainder is not an exact half (where the tie goes by m's last bit). A run of
// such steps is plain integer addition; where a run ends, one ordinary long double addition
// moves on to the next binade.

constexpr int kBandRows = 16;
constexpr std::uint64_t kBinadeLow = std::uint64_t(1) << 63;
constexpr std::int64_t kUnlimited = std::int64_t(1) << 40;

struct Exact {
    bool negative = false;
    bool finite = true;
    int q = 0;           // the value is ±m·2^q
    std::uint64_t m = 0; // 0 for a zero
};

Exact Decompose(long double value)
{
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &value, sizeof value);
    Exact exact;
    std::memcpy(&exact.m, bytes, 8);
    std::uint16_t signAndExponent = 0;
    std::memcpy(&signAndExponent, bytes + 8, 2);
    exact.negative = (signAndExponent & 0x8000) != 0;
    const int biased = signAndExponent & 0x7FFF;
    exact.finite = biased != 0x7FFF;
    // A denormal keeps the exponent of the smallest normal binade.
    exact.q = (biased == 0 ? 1 : biased) - 16383 - 63;
    return exact;
}

// The long double ±m·2^q of a normal value (2^63 <= m).
long double Compose(const Exact &exact)
{
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &exact.m, 8);
    const auto signAndExponent =
        static_cast<std::uint16_t>((exact.negative ? 0x8000 : 0) | (exact.q + 16383 + 63));
    std::memcpy(bytes + 8, &signAndExponent, 2);
    long double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// step / 2^q rounded to the nearest integer; false where that is an exact half or too large
// for a run.
bool StepInUnits(long double step, int q, std::int64_t &delta)
{
    const Exact t = Decompose(step);
    if (t.m == 0) {
        delta = 0;
        return true;
    }
    const int shift = q - t.q; // step / 2^q = t.m / 2^shift
    if (shift <= 0)
        return false;
    std::uint64_t magnitude = 0;
    if (shift >= 65) {
        magnitude = 0; // below a half
    } else if (shift == 64) {
        if (t.m == kBinadeLow)
            return false;
        magnitude = t.m > kBinadeLow ? 1 : 0;
    } else {
        const std::uint64_t whole = t.m >> shift;
        const std::uint64_t rest = t.m & ((std::uint64_t(1) << shift) - 1);
        const std::uint64_t half = std::uint64_t(1) << (shift - 1);
        if (rest == half)
            return false;
        magnitude = whole + (rest > half ? 1 : 0);
    }
    if (magnitude > (std::uint64_t(1) << 62))
        return false;
    delta = t.negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
    return true;
}

// One coordinate of a destination row: the running value at the current pixel and the run of
// integer steps that follows it.
class Axis
{
  public:
    Axis() = default;
    Axis(long double value, long double step) : step_(step) { Start(value); }

    long double Value() const
    {
        if (value_.m == 0)
            return 0.0L;
        if (value_.m < kBinadeLow) { // a denormal
            const long double magnitude = std::ldexp(static_cast<long double>(value_.m), value_.q);
            return value_.negative ? -magnitude : magnitude;
        }
        return Compose(value_);
    }

    // Pixels from the current one on that the run describes (at least 1).
    std::int64_t RunLength() const { return left_ + 1; }

    // The floor of the value, as an integer step of a run: (m + k·d) >> shift, or out of range
    // (negative values and values beyond any picture).
    struct Run {
        bool outside;
        std::uint64_t m;
        std::uint64_t d;
        int shift;
    };
    Run CurrentRun() const
    {
        if (!value_.finite || (value_.negative && value_.m != 0) || value_.q >= 0)
            return {true, 0, 0, 0};
        if (value_.m == 0 || value_.q <= -64) // within [0, 1) for the whole run
            return {false, 0, 0, 0};
        return {false, value_.m, static_cast<std::uint64_t>(delta_), -value_.q};
    }

    // Moves count pixels on (count <= RunLength() or any count: runs are chained).
    void Advance(std::int64_t count)
    {
        while (count > 0) {
            if (count <= left_) {
                value_.m += static_cast<std::uint64_t>(delta_ * count);
                left_ -= count;
                return;
            }
            value_.m += static_cast<std::uint64_t>(delta_ * left_);
            count -= left_ + 1;
            Start(Value() + step_);
        }
    }

  private:
    void Start(long double value)
    {
        value_ = Decompose(value);
        delta_ = 0;
        left_ = 0;
        if (!value_.finite || value_.m < kBinadeLow)
            return; // zero or denormal: ordinary additions
        std::int64_t delta = 0;
        if (!StepInUnits(value_.negative ? -step_ : step_, value_.q, delta))
            return;
        delta_ = delta;
        // Every value of the run keeps 2^63 + 1 <= m <= 2^64 - 1, so each exact sum lies inside
        // the binade, more than half a unit from its ends.
        std::int64_t steps = 0;
        if (delta > 0) {
            steps = static_cast<std::int64_t>(std::min<std::uint64_t>(
                (~std::uint64_t(0) - value_.m) / std::uint64_t(delta), std::uint64_t(kUnlimited)));
        } else if (delta < 0) {
            const std::uint64_t room = value_.m > kBinadeLow ? value_.m - (kBinadeLow + 1) : 0;
            steps = value_.m > kBinadeLow ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                room / std::uint64_t(-delta), kUnlimited))
                                          : 0;
        } else {
            steps = value_.m > kBinadeLow ? kUnlimited : 0;
        }
        left_ = steps;
    }

    long double step_ = 0;
    Exact value_;
    std::int64_t delta_ = 0;
    std::int64_t left_ = 0; // further pixels reached by integer steps
};

// ---------------------------------------------------------------------------------------------

struct RowStart {
    long double x;
    long double y;
};

struct RotationJob {
    const std::uint32_t *source;
    std::size_t sourceStride; // in pixels
    std::uint64_t sourceWidth;
    std::uint64_t sourceHeight;
    TBitmap *destination;
    const TRotationGeometry *geometry;
    std::vector<RowStart> starts;
    int bandRows;
    int bands;
    std::atomic<int> nextBand{0};
};

// The floor of a run's value k pixels on: (m + k·d) >> shift, the run's values all lying in one
// binade (shift 0: the run stays within [0, 1)).
std::uint64_t FloorAt(const Axis::Run &run, std::int64_t k)
{
    const std::uint64_t value = run.m + run.d * static_cast<std::uint64_t>(k);
    return run.shift == 0 ? value : value >> run.shift;
}

// The pixels [0, count) of a run whose floor stays below limit: the floor is monotonic along a
// run, so they form one interval, found by bisection.
void InsideOf(const Axis::Run &run, std::int64_t count, std::uint64_t limit, std::int64_t &first,
              std::int64_t &last)
{
    const bool rising = static_cast<std::int64_t>(run.d) >= 0;
    // The first k whose floor is on the other side of limit than at the run's start side.
    std::int64_t low = 0;
    std::int64_t high = count;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if ((FloorAt(run, middle) < limit) == rising)
            low = middle + 1;
        else
            high = middle;
    }
    if (rising) {
        first = 0;
        last = low;
    } else {
        first = low;
        last = count;
    }
}

// The floor along a run as a whole part and a 64-bit fraction that carries into it: the same
// values as (m + k·d) >> shift, stepped without shifting.
struct Counter {
    std::int64_t whole;
    std::uint64_t fraction;
    std::int64_t wholeStep;
    std::uint64_t fractionStep;
};

Counter CounterAt(const Axis::Run &run, std::int64_t k)
{
    const std::uint64_t value = run.m + run.d * static_cast<std::uint64_t>(k);
    if (run.shift == 0)
        return {static_cast<std::int64_t>(value), 0, static_cast<std::int64_t>(run.d), 0};
    const int up = 64 - run.shift;
    return {static_cast<std::int64_t>(value >> run.shift), value << up,
            static_cast<std::int64_t>(run.d) >> run.shift, run.d << up};
}

void EmitRun(std::uint32_t *out, std::int64_t count, const RotationJob &job, Axis::Run x,
             Axis::Run y)
{
    if (x.outside || y.outside) {
        std::fill(out, out + count, kRotationBackground);
        return;
    }
    std::int64_t xFirst = 0;
    std::int64_t xLast = 0;
    std::int64_t yFirst = 0;
    std::int64_t yLast = 0;
    InsideOf(x, count, job.sourceWidth, xFirst, xLast);
    InsideOf(y, count, job.sourceHeight, yFirst, yLast);
    const std::int64_t first = std::max(xFirst, yFirst);
    const std::int64_t last = std::max(first, std::min(xLast, yLast));
    std::fill(out, out + first, kRotationBackground);
    std::fill(out + last, out + count, kRotationBackground);
    if (first == last)
        return;

    Counter column = CounterAt(x, first);
    Counter row = CounterAt(y, first);
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(job.sourceStride);
    const std::uint32_t *source = job.source;
    std::ptrdiff_t line = row.whole * stride;
    std::ptrdiff_t at = column.whole;
    for (std::int64_t k = first; k < last; ++k) {
        out[k] = source[line + at];
        column.fraction += column.fractionStep;
        at += column.wholeStep + (column.fraction < column.fractionStep ? 1 : 0);
        row.fraction += row.fractionStep;
        line += (row.wholeStep + (row.fraction < row.fractionStep ? 1 : 0)) * stride;
    }
}

// Destination rows [first, last) in chunks of columns, so that the rows of a band read a
// compact part of the source together.
void RotateBand(const RotationJob &job, int first, int last)
{
    constexpr std::int64_t kChunk = 128;
    const TRotationGeometry &g = *job.geometry;
    const int rows = last - first;
    Axis xs[kBandRows];
    Axis ys[kBandRows];
    std::uint32_t *out[kBandRows];
    for (int r = 0; r < rows; ++r) {
        xs[r] = Axis(job.starts[std::size_t(first + r)].x, g.c);
        ys[r] = Axis(job.starts[std::size_t(first + r)].y, -g.s);
        out[r] = reinterpret_cast<std::uint32_t *>(job.destination->ScanLine(first + r));
    }
    for (std::int64_t column = 0; column < g.width; column += kChunk) {
        const std::int64_t end = std::min<std::int64_t>(column + kChunk, g.width);
        for (int r = 0; r < rows; ++r) {
            Axis &x = xs[r];
            Axis &y = ys[r];
            for (std::int64_t i = column; i < end;) {
                const std::int64_t count = std::min({x.RunLength(), y.RunLength(), end - i});
                EmitRun(out[r] + i, count, job, x.CurrentRun(), y.CurrentRun());
                x.Advance(count);
                y.Advance(count);
                i += count;
            }
        }
    }
}

void RotateBands(RotationJob &job)
{
    for (;;) {
        const int band = job.nextBand.fetch_add(1, std::memory_order_relaxed);
        if (band >= job.bands)
            return;
        const int first = band * job.bandRows;
        RotateBand(job, first, std::min(first + job.bandRows, job.geometry->height));
    }
}

} // namespace

TRotationGeometry RotationGeometryOf(std::int32_t angle, int width, int height)
{
    TRotationGeometry g;
    const long double theta = static_cast<long double>(angle) * kPi / 180;
    g.c = std::cos(theta);
    g.s = std::sin(theta);
    const long double w = width;
    const long double h = height;
    // nearbyint rounds an exact half to the even neighbour under the default rounding mode.
    g.width = static_cast<int>(std::nearbyint(std::fabs(g.c * w) + std::fabs(g.s * h)));
    g.height = static_cast<int>(std::nearbyint(std::fabs(g.s * w) + std::fabs(g.c * h)));
    const long double dw = g.width;
    const long double dh = g.height;
    g.x = w / 2 - g.c * (dw / 2 - 0.5L) - g.s * (dh / 2 - 0.5L);
    g.y = h / 2 + g.s * (dw / 2 - 0.5L) - g.c * (dh / 2 - 0.5L);
    return g;
}

void RotateRows(const TBitmap &source, TBitmap &destination, const TRotationGeometry &geometry,
                int threads)
{
    if (geometry.width <= 0 || geometry.height <= 0)
        return;
    RotationJob job;
    job.sourceWidth = std::uint64_t(source.Empty() ? 0 : source.Width());
    job.sourceHeight = std::uint64_t(source.Empty() ? 0 : source.Height());
    job.source = job.sourceHeight > 0 ? reinterpret_cast<const std::uint32_t *>(source.ScanLine(0))
                                      : nullptr;
    job.sourceStride = source.RowBytes() / 4;
    job.destination = &destination;
    job.geometry = &geometry;

    // The replay: each row's start is where the chain stands after the rows above it.
    const long double c = geometry.c;
    const long double s = geometry.s;
    const long double dw = geometry.width;
    job.starts.resize(std::size_t(geometry.height));
    long double x = geometry.x;
    long double y = geometry.y;
    for (int j = 0; j < geometry.height; ++j) {
        job.starts[std::size_t(j)] = {x, y};
        Axis xs(x, c);
        Axis ys(y, -s);
        xs.Advance(geometry.width);
        ys.Advance(geometry.width);
        x = xs.Value() + s - c * dw;
        y = ys.Value() + c + s * dw;
    }

    job.bandRows = kBandRows;
    job.bands = (geometry.height + job.bandRows - 1) / job.bandRows;
    constexpr std::int64_t kPixelsPerThread = std::int64_t(1) << 18;
    const std::int64_t pixels = std::int64_t(geometry.width) * geometry.height;
    std::int64_t workers = threads;
    if (workers <= 0)
        workers = std::min<std::int64_t>(
            {8, std::max(1u, std::thread::hardware_concurrency()), pixels / kPixelsPerThread});
    workers = std::clamp<std::int64_t>(workers, 1, job.bands);
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(workers - 1));
    try {
        for (std::int64_t i = 1; i < workers; ++i)
            helpers.emplace_back(RotateBands, std::ref(job));
    } catch (const std::system_error &) {
        // The bands not taken by a helper are done on this thread.
    }
    RotateBands(job);
    for (std::thread &helper : helpers)
        helper.join();
}

TBitmap RotatedBitmap(const TGraphic &source, std::int32_t angle, int threads)
{
    TRotationGeometry geometry = RotationGeometryOf(angle, 0, 0);
    TBitmap rotated;
    rotated.SetPixelFormat(TPixelFormat::pf32bit);
    {
        TBitmap converted;
        converted.Assign(source);
        converted.SetPixelFormat(TPixelFormat::pf32bit);
        const int width = converted.Empty() ? 0 : converted.Width();
        const int height = converted.Empty() ? 0 : converted.Height();
        geometry = RotationGeometryOf(angle, width, height);
        if (geometry.width > 0 && geometry.height > 0) {
            rotated.Allocate(geometry.width, geometry.height, TPixelFormat::pf32bit);
            RotateRows(converted, rotated, geometry, threads);
        }
    }
    return rotated;
}

void AssignRotated(TGraphic &target, TBitmap &&rotated)
{
    if (auto *bitmap = dynamic_cast<TBitmap *>(&target)) {
        rotated.MoveTo(*bitmap);
        bitmap->NotifyChanged();
        return;
    }
    if (auto *jpeg = dynamic_cast<TJPEGImage *>(&target)) {
        jpeg->AdoptBitmap(std::move(rotated));
        return;
    }
    if (auto *dib = dynamic_cast<TNkDIB *>(&target)) {
        dib->AdoptBitmap(std::move(rotated));
        return;
    }
    target.Assign(rotated);
    rotated.Clear();
}
