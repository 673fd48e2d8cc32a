#include "platform/graphics/Image.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/SmoothShrink.h"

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

void TImage::paintEvent(QPaintEvent *event)
{
    const TGraphic *graphic = loading_ ? loading_ : picture_.Graphic();
    if (graphic) {
        QPainter painter(this);
        DrawGraphic(painter, *graphic, event->rect());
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
