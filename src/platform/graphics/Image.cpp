#include "platform/graphics/Image.h"

#include <algorithm>

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ScreenSurface.h"
#include "platform/graphics/SmoothShrink.h"

namespace
{

// Rows of each strip drawn with a painter on the way to the X server.
constexpr int kPaintedStripRows = 64;
// About the bytes of the next picture put into the server at one turn of the event loop.
constexpr qsizetype kNextPicturePartBytes = qsizetype(1) << 20;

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

QPaintEngine *TImage::paintEngine() const
{
    // Painting on screen means drawing through X requests; painters come only with a redirection.
    return onScreen_ ? nullptr : QWidget::paintEngine();
}

bool TImage::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        UpdatePaintMode();
        break;
    case QEvent::PaletteChange:
        surfaceValid_ = false;
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool TImage::WantsScreenPainting() const
{
    if (!stretch_ || isWindow() || !parentWidget() || !TScreenSurface::PlatformSupports())
        return false;
    if (surface_ && !surface_->Usable())
        return false;
    // A control much larger than the screens (a stretched zoom) is only ever seen in part: it
    // is painted a part at a time as before rather than held whole in the server.
    const QScreen *shown = screen();
    const QSize room = shown ? shown->virtualSize() : QSize();
    return qint64(width()) * height() <= 2 * qint64(room.width()) * room.height();
}

void TImage::UpdatePaintMode()
{
    const bool wanted = WantsScreenPainting();
    if (wanted == onScreen_)
        return;
    onScreen_ = wanted;
    surfaceValid_ = false;
    // Leaving, the Pixmap is kept for now: a step to the next picture passes through the
    // unstretched mode on its way back, and the next picture often has the same size.
    SetPaintsThroughX(*this, wanted);
}

void TImage::DropSurfacePicture()
{
    surfaceValid_ = false;
    if (surface_)
        surface_->Release();
    DropNextPicture();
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
    UpdatePaintMode();
    surfaceValid_ = false;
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
    surfaceValid_ = false;
    if (const TGraphic *graphic = picture_.Graphic(); !graphic || graphic->Empty())
        DropSurfacePicture();
    if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
        resize(picture_.Width(), picture_.Height());
    update();
}

void TImage::PictureProgress(TGraphic *sender, TProgressStage stage, int percentDone,
                             bool redrawNow, const QRect &changed, const QString &message)
{
    if (incrementalDisplay_ && redrawNow && stage != TProgressStage::psEnding) {
        loading_ = sender;
        surfaceValid_ = false;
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
    if (surface_ && event->size() != surface_->Size())
        surfaceValid_ = false;
    UpdatePaintMode();
    QWidget::resizeEvent(event);
}

const QImage &TImage::ScaledCopy(const TGraphic &graphic, const QSize &size)
{
    if (scaledValid_ && scaled_.size() == size)
        return scaled_;
    if (QImage ready = graphic.TakeScaledCopy(size); !ready.isNull()) {
        scaled_ = std::move(ready);
        scaledValid_ = true;
        return scaled_;
    }
    ++scaleCount_;
    if (const TBitmap *pixels = graphic.Pixels()) {
        scaled_ = SmoothScaledInBands(*pixels, size);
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

void TImage::DrawGraphic(QPainter &painter, const TGraphic &graphic, const QRect &region)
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
    if (const TBitmap *pixels = graphic.Pixels(); pixels && PaintsWithoutCopy(*pixels, size())) {
        if (QImage ready = graphic.TakeScaledCopy(size()); !ready.isNull()) {
            painter.drawImage(QPoint(0, 0), ready);
        } else {
            ++scaleCount_;
            PaintSmoothScaled(painter, *pixels, size(), region);
        }
        return;
    }
    painter.drawImage(QPoint(0, 0), ScaledCopy(graphic, size()));
}

// The pixels of graphic where it is shrunk from them to the control's size in strips (or from the
// copy its loader scaled ahead); null where it is drawn in any other way.
const TBitmap *TImage::ShrunkPixels(const TGraphic *graphic) const
{
    const QSize shown = size();
    if (!graphic || graphic->Empty() || graphic == loading_ ||
        shown == QSize(graphic->Width(), graphic->Height()))
        return nullptr;
    const TBitmap *pixels = graphic->Pixels();
    return pixels && PaintsWithoutCopy(*pixels, shown) ? pixels : nullptr;
}

// The copy scaled ahead by the graphic's loader, where the picture is shrunk from its pixels to
// the control's size; null where it is drawn in any other way or no copy was made.
QImage TImage::TakeReadyCopy(const TGraphic *graphic)
{
    return ShrunkPixels(graphic) ? graphic->TakeScaledCopy(size()) : QImage();
}

void TImage::FillSurface(const TGraphic *graphic, bool keep, QImage ready)
{
    const QSize shown = size();
    auto put = [&](const QImage &image, int first, int rows, int top) {
        if (keep)
            surface_->PutRows(image, first, rows, top);
        else
            surface_->PutRowsOnWindow(image, first, rows, top);
    };
    if (!ready.isNull()) {
        if (ready.format() != QImage::Format_RGB32)
            ready.convertTo(QImage::Format_RGB32);
        put(ready, 0, shown.height(), 0);
        return;
    }
    if (const TBitmap *pixels = ShrunkPixels(graphic)) {
        ++scaleCount_;
        SmoothScaledInStrips(
            *pixels, shown, rect(),
            [&](const QImage &strip, int rows, int top) { put(strip, 0, rows, top); },
            surface_->SharedRows(shown.width(), shown.height()));
        return;
    }
    // Anything else is drawn as the painter would draw it into the window, a strip at a time, on
    // the colour the window around the control shows.
    QWidget *around = parentWidget();
    const QColor background = around->palette().color(around->backgroundRole());
    const int stripRows = std::min(shown.height(), kPaintedStripRows);
    QImage strip = surface_->SharedRows(shown.width(), stripRows);
    if (strip.isNull())
        strip = QImage(shown.width(), stripRows, QImage::Format_RGB32);
    if (strip.isNull())
        return;
    for (int top = 0; top < shown.height(); top += strip.height()) {
        const int rows = std::min(strip.height(), shown.height() - top);
        strip.fill(background);
        if (graphic) {
            QPainter painter(&strip);
            painter.translate(0, -top);
            DrawGraphic(painter, *graphic, QRect(0, top, shown.width(), rows));
        }
        put(strip, 0, rows, top);
    }
}

void TImage::PaintOnScreen(const QRect &region)
{
    const auto window = std::uintptr_t(winId());
    if (!surface_ || surface_->WindowId() != window) {
        surface_ = std::make_unique<TScreenSurface>(window);
        surfaceValid_ = false;
    }
    if (!surface_->Usable()) {
        // Not this server's pixel layout: back to painting through Qt, from the next paint on.
        UpdatePaintMode();
        return;
    }
    const TGraphic *graphic = loading_ ? loading_ : picture_.Graphic();
    const bool keep = !loading_ && graphic && !graphic->Empty();
    if (keep && surfaceValid_ && surface_->Size() == size()) {
        surface_->CopyToWindow(region);
        return;
    }
    surfaceValid_ = false;
    QImage ready = TakeReadyCopy(graphic);
    if (keep && ShowPreparedPicture(ready)) {
        surface_->CopyToWindow(rect());
        surfaceValid_ = true;
        return;
    }
    // A new picture or size is shown without the prepared one: it will not be wanted.
    DropNextPicture();
    if (!keep || !surface_->Prepare(size())) {
        surface_->Release();
        FillSurface(graphic, false, std::move(ready));
        return;
    }
    FillSurface(graphic, true, std::move(ready));
    surface_->CopyToWindow(rect());
    surfaceValid_ = true;
}

// Makes the prepared Pixmap the shown one when it was made from ready at the control's size,
// putting first any rows the idle turns had not put yet.
bool TImage::ShowPreparedPicture(const QImage &ready)
{
    if (ready.isNull() || !spare_ || spare_->PixmapId() == 0 || ready.cacheKey() != spareKey_ ||
        spare_->WindowId() != surface_->WindowId() || spare_->Size() != size() ||
        ready.size() != size())
        return false;
    if (spareRows_ < ready.height()) {
        if (spareSource_.isNull())
            return false;
        spare_->PutRows(spareSource_, spareRows_, spareSource_.height() - spareRows_, spareRows_);
    }
    std::swap(surface_, spare_);
    // The Pixmap of the picture shown until now goes; its surface serves the next preparation.
    DropNextPicture();
    return true;
}

void TImage::PrepareNextPicture(const QImage &ready)
{
    DropNextPicture();
    if (ready.isNull() || !onScreen_ || !surface_ || !surface_->Usable())
        return;
    if (!spare_ || spare_->WindowId() != surface_->WindowId())
        spare_ = std::make_unique<TScreenSurface>(surface_->WindowId());
    if (!spare_->Usable() || !spare_->Prepare(ready.size())) {
        spare_->Release();
        return;
    }
    spareKey_ = ready.cacheKey();
    spareSource_ = ready;
    if (spareSource_.format() != QImage::Format_RGB32)
        spareSource_.convertTo(QImage::Format_RGB32);
    spareRows_ = 0;
    PutNextPicturePart(spareTurn_);
}

void TImage::PutNextPicturePart(unsigned turn)
{
    if (turn != spareTurn_ || !spare_ || spare_->PixmapId() == 0 || spareSource_.isNull())
        return;
    const qsizetype rowBytes = qsizetype(spareSource_.width()) * 4;
    const int rows = std::min(spareSource_.height() - spareRows_,
                              int(std::max<qsizetype>(1, kNextPicturePartBytes / rowBytes)));
    spare_->PutRows(spareSource_, spareRows_, rows, spareRows_);
    spareRows_ += rows;
    if (spareRows_ < spareSource_.height()) {
        QTimer::singleShot(0, this, [this, turn] { PutNextPicturePart(turn); });
        return;
    }
    // All in the server: the loader's copy is no longer needed here.
    spareSource_ = QImage();
}

void TImage::DropNextPicture()
{
    ++spareTurn_;
    spareKey_ = 0;
    spareSource_ = QImage();
    spareRows_ = 0;
    if (spare_)
        spare_->Release();
}

void TImage::paintEvent(QPaintEvent *event)
{
    const TGraphic *graphic = loading_ ? loading_ : picture_.Graphic();
    if (onScreen_ && !redirected(nullptr) && !sharedPainter()) {
        PaintOnScreen(event->rect());
    } else {
        if (!onScreen_ && surface_)
            surface_->Release();
        if (graphic) {
            QPainter painter(this);
            DrawGraphic(painter, *graphic, event->rect());
        }
    }
    if (afterPaint_) {
        QObject *context = afterPaintContext_;
        std::function<void()> call = std::move(afterPaint_);
        afterPaint_ = nullptr;
        if (context)
            QTimer::singleShot(0, context, std::move(call));
    }
}

void TImage::CallAfterNextPaint(QObject *context, std::function<void()> call)
{
    afterPaintContext_ = context;
    afterPaint_ = std::move(call);
}
