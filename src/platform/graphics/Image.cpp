#include "platform/graphics/Image.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/NkDib.h"

namespace
{

// The pixel rows behind a graphic, where it has them.
const TBitmap *PixelsOf(const TGraphic &graphic)
{
    if (auto *bitmap = dynamic_cast<const TBitmap *>(&graphic))
        return bitmap;
    if (auto *jpeg = dynamic_cast<const TJPEGImage *>(&graphic))
        return &jpeg->Bitmap();
    if (auto *dib = dynamic_cast<const TNkDIB *>(&graphic))
        return &dib->Bitmap();
    return nullptr;
}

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

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    picture_.OnChange = [this](TPicture *) { PictureChanged(); };
    picture_.OnProgress = [this](TGraphic *sender, TProgressStage stage, int percent, bool redraw,
                                 const QRect &rect, const QString &message) {
        PictureProgress(sender, stage, percent, redraw, rect, message);
    };
}

TImage::~TImage()
{
    picture_.OnChange = nullptr;
    picture_.OnProgress = nullptr;
}

void TImage::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
        resize(picture_.Width(), picture_.Height());
}

void TImage::SetStretch(bool stretch)
{
    if (stretch_ == stretch)
        return;
    stretch_ = stretch;
    update();
}

void TImage::SetLeft(int left)
{
    move(left, y());
}
void TImage::SetTop(int top)
{
    move(x(), top);
}
void TImage::SetWidth(int width)
{
    resize(width, height());
}
void TImage::SetHeight(int height)
{
    resize(width(), height);
}
void TImage::SetBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
}

void TImage::PictureChanged()
{
    scaledValid_ = false;
    scaled_ = QImage();
    if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
        resize(picture_.Width(), picture_.Height());
    update();
}

void TImage::PictureProgress(TGraphic *sender, TProgressStage stage, int percentDone,
                             bool redrawNow, const QRect &changed, const QString &message)
{
    if (incrementalDisplay_ && redrawNow && stage != TProgressStage::psEnding) {
        loading_ = sender;
        repaint();
        loading_ = nullptr;
    }
    if (OnProgress)
        OnProgress(sender, stage, percentDone, redrawNow, changed, message);
}

void TImage::resizeEvent(QResizeEvent *event)
{
    // Qt also sends pending resize events of an unchanged size (before a grab, for one).
    if (event->size() != scaled_.size()) {
        scaledValid_ = false;
        scaled_ = QImage();
    }
    QWidget::resizeEvent(event);
}

const QImage &TImage::ScaledCopy(const TGraphic &graphic, const QSize &size)
{
    if (scaledValid_ && scaled_.size() == size)
        return scaled_;
    ++scaleCount_;
    if (const TBitmap *pixels = PixelsOf(graphic)) {
        scaled_ = BandedShrinkApplies(*pixels, size) ? BandedShrink(*pixels, size)
                                                     : pixels->SmoothScaled(size);
    } else {
        scaled_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        scaled_.fill(Qt::transparent);
        QPainter painter(&scaled_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        graphic.Draw(painter, QRect(QPoint(0, 0), size));
    }
    scaledValid_ = true;
    return scaled_;
}

void TImage::DrawGraphic(QPainter &painter, const TGraphic &graphic)
{
    if (graphic.Empty())
        return;
    if (!stretch_) {
        graphic.Draw(painter, QRect(0, 0, graphic.Width(), graphic.Height()));
        return;
    }
    if (&graphic == loading_) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        graphic.Draw(painter, rect());
        return;
    }
    if (width() <= 0 || height() <= 0)
        return;
    if (size() == QSize(graphic.Width(), graphic.Height())) {
        graphic.Draw(painter, rect());
        return;
    }
    painter.drawImage(QPoint(0, 0), ScaledCopy(graphic, size()));
}

void TImage::paintEvent(QPaintEvent *)
{
    const TGraphic *graphic = loading_ ? loading_ : picture_.Graphic();
    if (!graphic)
        return;
    QPainter painter(this);
    DrawGraphic(painter, *graphic);
}
