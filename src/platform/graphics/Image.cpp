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

void TImage::FillSurface(const TGraphic *graphic, bool keep)
{
    const QSize shown = size();
    auto put = [&](const QImage &image, int first, int rows, int top) {
        if (keep)
            surface_->PutRows(image, first, rows, top);
        else
            surface_->PutRowsOnWindow(image, first, rows, top);
    };
    if (graphic && !graphic->Empty() && graphic != loading_ &&
        shown != QSize(graphic->Width(), graphic->Height())) {
        if (const TBitmap *pixels = graphic->Pixels();
            pixels && PaintsWithoutCopy(*pixels, shown)) {
            if (QImage ready = graphic->TakeScaledCopy(shown); !ready.isNull()) {
                if (ready.format() != QImage::Format_RGB32)
                    ready.convertTo(QImage::Format_RGB32);
                put(ready, 0, shown.height(), 0);
                return;
            }
            ++scaleCount_;
            SmoothScaledInStrips(
                *pixels, shown, rect(),
                [&](const QImage &strip, int rows, int top) { put(strip, 0, rows, top); },
                surface_->SharedRows(shown.width(), shown.height()));
            return;
        }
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
    if (!keep || !surface_->Prepare(size())) {
        surface_->Release();
        FillSurface(graphic, false);
        return;
    }
    FillSurface(graphic, true);
    surface_->CopyToWindow(rect());
    surfaceValid_ = true;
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
