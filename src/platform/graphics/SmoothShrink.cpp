#include "platform/graphics/SmoothShrink.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// A shrink to half the size or less averages boxes of source pixels; a large one is split into
// bands of target rows over the machine's cores. Each band gives exactly the pixels of
// TBitmap::SmoothScaled, which does the other cases.
constexpr std::int64_t kMinimumBandPixels = std::int64_t(1) << 21; // source pixels per thread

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
    QImage *result = nullptr;
    std::vector<int> column;                // target column of each source column
    std::vector<std::uint32_t> columnCount; // source columns in each target column
    std::vector<QRgb> lookup;               // the palette of an 8-bit picture, 256 entries
};

// Target rows [firstRow, endRow) of the shrink, with row sums of its own.
void ShrinkBand(const ShrinkPlan &plan, int firstRow, int endRow)
{
    const TBitmap &source = *plan.source;
    const std::int64_t width = source.Width(), height = source.Height();
    const std::int64_t targetWidth = plan.result->width(), targetHeight = plan.result->height();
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
        auto *out = reinterpret_cast<QRgb *>(plan.result->scanLine(target));
        for (std::int64_t x = 0; x < targetWidth; ++x) {
            std::uint64_t n = std::uint64_t(plan.columnCount[std::size_t(x)]) * rows;
            std::uint64_t *sum = &sums[3 * std::size_t(x)];
            out[x] = n == 0 ? qRgb(0, 0, 0)
                            : qRgb(int((sum[2] + n / 2) / n), int((sum[1] + n / 2) / n),
                                   int((sum[0] + n / 2) / n));
            sum[0] = sum[1] = sum[2] = 0;
        }
    }
}

QImage BandedShrink(const TBitmap &source, const QSize &size)
{
    const int width = source.Width();
    const int targetWidth = size.width(), targetHeight = size.height();
    QImage result(size, QImage::Format_RGB32);
    if (result.isNull())
        return source.SmoothScaled(size);
    ShrinkPlan plan;
    plan.source = &source;
    plan.result = &result;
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
    const std::int64_t pixels = std::int64_t(width) * source.Height();
    const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
    const int bands = int(std::clamp<std::int64_t>(
        std::min({cores, std::int64_t(8), pixels / kMinimumBandPixels}), 1, targetHeight));
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(bands - 1));
    auto bandStart = [&](int band) { return int(std::int64_t(band) * targetHeight / bands); };
    // Should a thread fail to start, the bands not yet given out are done on this thread.
    int given = 1;
    try {
        for (; given < bands; ++given)
            workers.emplace_back(ShrinkBand, std::cref(plan), bandStart(given),
                                 bandStart(given + 1));
    } catch (const std::system_error &) {
    }
    ShrinkBand(plan, bandStart(0), bandStart(1));
    if (given < bands)
        ShrinkBand(plan, bandStart(given), targetHeight);
    for (std::thread &worker : workers)
        worker.join();
    return result;
}

} // namespace

QImage SmoothScaledInBands(const TBitmap &source, const QSize &size)
{
    return BandedShrinkApplies(source, size) ? BandedShrink(source, size)
                                             : source.SmoothScaled(size);
}
