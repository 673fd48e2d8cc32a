#include "platform/ScreenScrollBar.h"

#include <QEvent>
#include <QHoverEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include "platform/graphics/ScreenSurface.h"

TScreenScrollBar::TScreenScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
    UpdatePaintMode();
}

TScreenScrollBar::~TScreenScrollBar() = default;

QPaintEngine *TScreenScrollBar::paintEngine() const
{
    return onScreen_ ? nullptr : QScrollBar::paintEngine();
}

QStyle::SubControl TScreenScrollBar::ControlAt(const QPoint &position) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, position, this);
}

bool TScreenScrollBar::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        UpdatePaintMode();
        break;
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        hovered_ = ControlAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
        hovered_ = QStyle::SC_None;
        break;
    default:
        break;
    }
    return QScrollBar::event(event);
}

void TScreenScrollBar::mousePressEvent(QMouseEvent *event)
{
    QScrollBar::mousePressEvent(event);
    if (event->isAccepted() && pressed_ == QStyle::SC_None) {
        pressed_ = ControlAt(event->position().toPoint());
        pointerOutsidePressed_ = false;
    }
}

void TScreenScrollBar::mouseMoveEvent(QMouseEvent *event)
{
    QScrollBar::mouseMoveEvent(event);
    if (pressed_ != QStyle::SC_None && pressed_ != QStyle::SC_ScrollBarSlider)
        pointerOutsidePressed_ = ControlAt(event->position().toPoint()) != pressed_;
}

void TScreenScrollBar::mouseReleaseEvent(QMouseEvent *event)
{
    QScrollBar::mouseReleaseEvent(event);
    if (!(event->buttons() & (Qt::LeftButton | Qt::MiddleButton))) {
        pressed_ = QStyle::SC_None;
        update();
    }
}

void TScreenScrollBar::UpdatePaintMode()
{
    const bool wanted =
        !unusable_ && !isWindow() && parentWidget() && TScreenSurface::PlatformSupports();
    if (wanted == onScreen_)
        return;
    onScreen_ = wanted;
    SetPaintsThroughX(*this, wanted);
}

void TScreenScrollBar::paintEvent(QPaintEvent *event)
{
    if (!onScreen_ || redirected(nullptr) || sharedPainter()) {
        QScrollBar::paintEvent(event);
        return;
    }
    const auto window = std::uintptr_t(winId());
    if (!surface_ || surface_->WindowId() != window)
        surface_ = std::make_unique<TScreenSurface>(window);
    if (!surface_->Usable()) {
        unusable_ = true;
        UpdatePaintMode();
        return;
    }
    // The bar is small: drawn whole by the style into an image of its own, then put. This is
    // what QScrollBar's own paint does, with the pressed and hovered parts followed here.
    QImage image(size(), QImage::Format_RGB32);
    if (image.isNull())
        return;
    image.fill(palette().color(backgroundRole()));
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    if (pressed_ != QStyle::SC_None) {
        option.activeSubControls = pressed_;
        if (!pointerOutsidePressed_)
            option.state |= QStyle::State_Sunken;
    } else {
        option.activeSubControls = hovered_;
    }
    {
        QPainter painter(&image);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    }
    surface_->PutRowsOnWindow(image, 0, image.height(), 0);
}
