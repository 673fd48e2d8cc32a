#include "platform/graphics/SmoothShrink.h"

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QPainter>

namespace
{

// A shrink to half the size or less averages boxes of source pixels; a large one is split into
// bands of target rows over the machine's cores. Each band gives exactly the pixels of
// TBitmap::SmoothScaled, which does the other cases.
constexpr std::int64_t kMinimumBandPixels = std::int64_t(1) << 21; // source pixels per thread
// From this many source pixels a painted shrink draws strips instead of keeping a copy.
constexpr std::int64_t kPaintedWithoutCopyPixels = std::int64_t(1) << 22;

bool BandedShrinkApplies(const TBitmap &pixels, const QSize &size)
{
    TPixelFormat format = pixels.PixelFormat();
    bool direct = format == TPixelFormat::pf24bit || format == TPixelFormat::pf32bit ||
                  (format == TPixelFormat::pf8bit && pixels.HasPalette());
    return direct && !size.isEmpty() && size.width() * 2 <= pixels.Width() &&
           size.height() * 2 <= pixels.Height();
}

struct ShrinkPlan {
    const TBitmap *source = nullptr;
    QSize size;
    std::vector<int> column;                // target column of each source column
    std::vector<std::uint32_t> columnCount; // source columns in each target column
    std::vector<QRgb> lookup;               // the palette of an 8-bit picture, 256 entries
};

// Target rows [firstRow, endRow) of the shrink, with row sums of its own, into the rows of out
// from firstRow - outFirstRow on.
void ShrinkBand(const ShrinkPlan &plan, int firstRow, int endRow, QImage &out, int outFirstRow)
{
    const TBitmap &source = *plan.source;
    const std::int64_t width = source.Width(), height = source.Height();
    const std::int64_t targetWidth = plan.size.width(), targetHeight = plan.size.height();
    const TPixelFormat format = source.PixelFormat();
    const std::size_t step = format == TPixelFormat::pf24bit ? 3 : 4;
    std::vector<std::uint64_t> sums(std::size_t(targetWidth) * 3, 0);
    // The first source row whose target row is firstRow.
    std::int64_t y = (firstRow * height + targetHeight - 1) / targetHeight;
    for (int target = firstRow; target < endRow; ++target) {
        std::uint64_t rows = 0;
        for (; y < height && y * targetHeight / height == target; ++y, ++rows) {
            const std::uint8_t *row = source.ScanLine(int(y));
            if (format == TPixelFormat::pf8bit) {
                for (std::int64_t x = 0; x < width; ++x) {
                    QRgb color = plan.lookup[row[x]];
                    std::uint64_t *sum = &sums[3 * std::size_t(plan.column[std::size_t(x)])];
                    sum[0] += unsigned(qBlue(color));
                    sum[1] += unsigned(qGreen(color));
                    sum[2] += unsigned(qRed(color));
                }
            } else {
                for (std::int64_t x = 0; x < width; ++x, row += step) {
                    std::uint64_t *sum = &sums[3 * std::size_t(plan.column[std::size_t(x)])];
                    sum[0] += row[0];
                    sum[1] += row[1];
                    sum[2] += row[2];
                }
            }
        }
        auto *pixel = reinterpret_cast<QRgb *>(out.scanLine(target - outFirstRow));
        for (std::int64_t x = 0; x < targetWidth; ++x) {
            std::uint64_t n = std::uint64_t(plan.columnCount[std::size_t(x)]) * rows;
            std::uint64_t *sum = &sums[3 * std::size_t(x)];
            pixel[x] = n == 0 ? qRgb(0, 0, 0)
                              : qRgb(int((sum[2] + n / 2) / n), int((sum[1] + n / 2) / n),
                                     int((sum[0] + n / 2) / n));
            sum[0] = sum[1] = sum[2] = 0;
        }
    }
}

ShrinkPlan PlanShrink(const TBitmap &source, const QSize &size)
{
    const int width = source.Width();
    const int targetWidth = size.width();
    ShrinkPlan plan;
    plan.source = &source;
    plan.size = size;
    plan.column.resize(std::size_t(width));
    plan.columnCount.assign(std::size_t(targetWidth), 0);
    for (int x = 0; x < width; ++x) {
        plan.column[std::size_t(x)] = int(std::int64_t(x) * targetWidth / width);
        ++plan.columnCount[std::size_t(plan.column[std::size_t(x)])];
    }
    if (source.PixelFormat() == TPixelFormat::pf8bit) {
        plan.lookup = source.Palette();
        plan.lookup.resize(256, qRgb(0, 0, 0));
    }
    return plan;
}

// How many threads share rows target rows of a shrink of source.
int ThreadCount(const TBitmap &source, int rows)
{
    const std::int64_t pixels = std::int64_t(source.Width()) * source.Height();
    const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::clamp<std::int64_t>(
        std::min({cores, std::int64_t(8), pixels / kMinimumBandPixels}), 1, std::max(rows, 1)));
}

// Starts body(1) … body(count - 1) on threads of their own; returns how many of them started.
int StartWorkers(std::vector<std::thread> &workers, int count, const std::function<void(int)> &body)
{
    workers.reserve(std::size_t(count - 1));
    int started = 1;
    try {
        for (; started < count; ++started)
            workers.emplace_back(body, started);
    } catch (const std::system_error &) {
    }
    return started;
}

QImage BandedShrink(const TBitmap &source, const QSize &size)
{
    const int targetHeight = size.height();
    QImage result(size, QImage::Format_RGB32);
    if (result.isNull())
        return source.SmoothScaled(size);
    const ShrinkPlan plan = PlanShrink(source, size);
    const int bands = ThreadCount(source, targetHeight);
    auto bandStart = [&](int band) { return int(std::int64_t(band) * targetHeight / bands); };
    std::vector<std::thread> workers;
    const int given = StartWorkers(workers, bands, [&](int band) {
        ShrinkBand(plan, bandStart(band), bandStart(band + 1), result, 0);
    });
    // Should a thread fail to start, the bands not yet given out are done on this thread.
    ShrinkBand(plan, bandStart(0), bandStart(1), result, 0);
    if (given < bands)
        ShrinkBand(plan, bandStart(given), targetHeight, result, 0);
    for (std::thread &worker : workers)
        worker.join();
    return result;
}

// Target rows per thread in each strip of a painted shrink.
constexpr int kStripRowsPerThread = 16;

void BandedShrinkInStrips(const TBitmap &source, const QSize &size, const QRect &region,
                          const StripSink &put, QImage buffer)
{
    const QRect rows = region.intersected(QRect(QPoint(0, 0), size));
    if (rows.isEmpty())
        return;
    const int first = rows.top(), end = rows.bottom() + 1;
    const int threads = ThreadCount(source, end - first);
    const bool given = !buffer.isNull() && buffer.width() == size.width() &&
                       buffer.format() == QImage::Format_RGB32;
    const int stripRows = std::min({end - first, threads * kStripRowsPerThread,
                                    given ? buffer.height() : threads * kStripRowsPerThread});
    // Moved, not shared: a shared image would be copied by the first thread writing a row.
    QImage strip =
        given ? std::move(buffer) : QImage(size.width(), stripRows, QImage::Format_RGB32);
    if (strip.isNull()) {
        const QImage whole = BandedShrink(source, size);
        put(whole.copy(0, first, size.width(), end - first), end - first, first);
        return;
    }
    const ShrinkPlan plan = PlanShrink(source, size);
    // The threads shrink a strip together; this thread hands it on while the others wait, then
    // the next strip begins. Each thread does its share of every strip's rows.
    std::barrier<> sync(threads);
    int sharing = threads; // set before the first strip begins
    auto share = [&](int thread, int stripFirst) {
        const int count = std::min(stripRows, end - stripFirst);
        const int from = stripFirst + int(std::int64_t(thread) * count / sharing);
        const int to = stripFirst + int(std::int64_t(thread + 1) * count / sharing);
        ShrinkBand(plan, from, to, strip, stripFirst);
    };
    std::vector<std::thread> workers;
    const int started = StartWorkers(workers, threads, [&](int thread) {
        for (int stripFirst = first; stripFirst < end; stripFirst += stripRows) {
            sync.arrive_and_wait();
            share(thread, stripFirst);
            sync.arrive_and_wait();
        }
    });
    for (int missing = started; missing < threads; ++missing)
        sync.arrive_and_drop();
    sharing = started;
    for (int stripFirst = first; stripFirst < end; stripFirst += stripRows) {
        sync.arrive_and_wait();
        share(0, stripFirst);
        sync.arrive_and_wait();
        put(strip, std::min(stripRows, end - stripFirst), stripFirst);
    }
    for (std::thread &worker : workers)
        worker.join();
}

} // namespace

QImage SmoothScaledInBands(const TBitmap &source, const QSize &size)
{
    return BandedShrinkApplies(source, size) ? BandedShrink(source, size)
                                             : source.SmoothScaled(size);
}

bool PaintsWithoutCopy(const TBitmap &source, const QSize &size)
{
    return BandedShrinkApplies(source, size) &&
           std::int64_t(source.Width()) * source.Height() >= kPaintedWithoutCopyPixels;
}

void PaintSmoothScaled(QPainter &painter, const TBitmap &source, const QSize &size,
                       const QRect &region)
{
    if (BandedShrinkApplies(source, size))
        BandedShrinkInStrips(
            source, size, region,
            [&](const QImage &strip, int rows, int top) {
                painter.drawImage(QPoint(0, top), strip, QRect(0, 0, size.width(), rows));
            },
            QImage());
    else
        painter.drawImage(QPoint(0, 0), source.SmoothScaled(size));
}

void SmoothScaledInStrips(const TBitmap &source, const QSize &size, const QRect &region,
                          const StripSink &put, QImage buffer)
{
    if (BandedShrinkApplies(source, size)) {
        BandedShrinkInStrips(source, size, region, put, std::move(buffer));
        return;
    }
    const QRect rows = region.intersected(QRect(QPoint(0, 0), size));
    if (rows.isEmpty())
        return;
    const QImage scaled = source.SmoothScaled(size).convertToFormat(QImage::Format_RGB32);
    // The sink reads a strip from its first row: the whole picture needs no copy.
    put(rows.top() == 0 ? scaled : scaled.copy(0, rows.top(), size.width(), rows.height()),
        rows.height(), rows.top());
}

QImage SmoothScaledUnlessStopped(const TBitmap &source, const QSize &size,
                                 const std::function<bool()> &stopped)
{
    if (!BandedShrinkApplies(source, size))
        return stopped() ? QImage() : source.SmoothScaled(size);
    QImage result(size, QImage::Format_RGB32);
    if (result.isNull())
        return {};
    const ShrinkPlan plan = PlanShrink(source, size);
    constexpr int kRowsBetweenChecks = 16;
    for (int row = 0; row < size.height(); row += kRowsBetweenChecks) {
        if (stopped())
            return {};
        ShrinkBand(plan, row, std::min(row + kRowsBetweenChecks, size.height()), result, 0);
    }
    return result;
}
