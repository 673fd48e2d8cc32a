#include "app/GlyphControls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/Application.h"
#include "ui/PanelArt.h"

// ---- TSpeedButton ----

TSpeedButton::TSpeedButton(QWidget *parent, int left, int top, int width, int height)
    : QWidget(parent)
{
    setGeometry(left, top, width, height);
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::SetGlyph(const QImage &glyph, int numGlyphs)
{
    glyph_ = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    numGlyphs_ = std::clamp(numGlyphs, 1, 4);
    update();
}

void TSpeedButton::SetEnabled(bool enabled)
{
    setEnabled(enabled);
    if (!enabled)
        pressed_ = false;
    update();
}

void TSpeedButton::SetDown(bool down)
{
    if (down && GroupIndex != 0 && parentWidget()) {
        for (auto *sibling :
             parentWidget()->findChildren<TSpeedButton *>(Qt::FindDirectChildrenOnly)) {
            if (sibling != this && sibling->GroupIndex == GroupIndex && sibling->down_) {
                sibling->down_ = false;
                sibling->update();
            }
        }
    }
    down_ = down;
    update();
}

void TSpeedButton::Click()
{
    if (!Enabled())
        return;
    if (GroupIndex != 0) {
        if (!down_)
            SetDown(true);
        else if (AllowAllUp)
            SetDown(false);
    }
    if (OnClick)
        Guard(OnClick);
}

TGlyphState TSpeedButton::State() const
{
    if (!Enabled())
        return TGlyphState::Disabled;
    if (pressed_)
        return TGlyphState::Pressed;
    if (down_)
        return TGlyphState::Down;
    return TGlyphState::Normal;
}

QImage TSpeedButton::StateImage(TGlyphState state) const
{
    if (glyph_.isNull())
        return {};
    const int cellWidth = glyph_.width() / numGlyphs_;
    int index = static_cast<int>(state);
    if (index >= numGlyphs_)
        index = 0;
    QImage cell = glyph_.copy(index * cellWidth, 0, cellWidth, glyph_.height());
    if (state == TGlyphState::Disabled && numGlyphs_ == 1) {
        // A single glyph is greyed: every visible pixel becomes a light grey of its brightness.
        for (int y = 0; y < cell.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(cell.scanLine(y));
            for (int x = 0; x < cell.width(); ++x) {
                const int alpha = qAlpha(row[x]);
                if (alpha == 0)
                    continue;
                const int grey = (qGray(row[x]) + 2 * alpha) / 3;
                row[x] = qRgba(grey * alpha / 255, grey * alpha / 255, grey * alpha / 255, alpha);
            }
        }
    }
    return cell;
}

void TSpeedButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QImage image = StateImage(State());
    if (image.isNull())
        return;
    // A pressed or down one-glyph button is drawn a pixel lower and to the right, as a flat
    // speed button does.
    const int shift = (numGlyphs_ == 1 && (pressed_ || down_)) ? 1 : 0;
    const int left = (width() - image.width()) / 2 + shift;
    const int top = (height() - image.height()) / 2 + shift;
    painter.drawImage(left, top, image);
}

void TSpeedButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
    event->accept();
}

void TSpeedButton::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        const bool inside = rect().contains(event->position().toPoint());
        if (inside != pressed_) {
            pressed_ = inside;
            update();
        }
    }
    event->accept();
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const bool clicked = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    update();
    if (clicked)
        Click();
}

void TSpeedButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

// ---- TLabel ----

TLabel::TLabel(QWidget *parent, int left, int top, int width, int height, const QString &caption,
               const QColor &fontColor)
    : QLabel(caption, parent)
{
    setGeometry(left, top, width, height);
    setAutoFillBackground(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setContentsMargins(0, 0, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextFormat(Qt::PlainText);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    SetFontColor(fontColor);
}

void TLabel::SetFitWidth(bool fit)
{
    fitWidth_ = fit;
    update();
}

void TLabel::paintEvent(QPaintEvent *)
{
    const TLabelLayout layout = FitLabelText(font(), text(), size(), fitWidth_);
    QPainter painter(this);
    painter.setFont(layout.font);
    painter.setPen(fontColor_);
    int x = 0;
    if (alignment() & Qt::AlignHCenter)
        x = (width() - painter.fontMetrics().horizontalAdvance(text())) / 2;
    painter.drawText(QPoint(x, layout.baseline), text());
}

void TLabel::SetFontColor(const QColor &color)
{
    fontColor_ = color;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    colours.setColor(QPalette::Text, color);
    setPalette(colours);
}

// ---- TPaintedPicture ----

TPaintedPicture::TPaintedPicture(QWidget *parent, std::function<QImage()> make)
    : QLabel(parent), make_(std::move(make))
{
}

void TPaintedPicture::paintEvent(QPaintEvent *)
{
    if (make_) {
        picture_ = QPixmap::fromImage(make_());
        make_ = nullptr;
    }
    QPainter(this).drawPixmap(0, 0, picture_);
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(QWidget *parent, int left, int top, int width, int height)
    : QWidget(parent)
{
    setGeometry(left, top, width, height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TProgressBar::SetMin(int min)
{
    min_ = min;
    if (max_ < min_)
        max_ = min_;
    SetPosition(position_);
}

void TProgressBar::SetMax(int max)
{
    max_ = max;
    if (min_ > max_)
        min_ = max_;
    SetPosition(position_);
}

void TProgressBar::SetPosition(int position)
{
    position_ = std::clamp(position, min_, max_);
    update();
}

int TProgressBar::FilledWidth() const
{
    const int inner = std::max(0, width() - 2);
    const long long range = static_cast<long long>(max_) - min_;
    if (range <= 0)
        return 0;
    return static_cast<int>(inner * (static_cast<long long>(position_) - min_) / range);
}

void TProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0));
    painter.setPen(QColor(64, 64, 96));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const int filled = FilledWidth();
    if (filled > 0)
        painter.fillRect(1, 1, filled, height() - 2, QColor(255, 0, 0));
}

// ---- TSubPanel ----

TSubPanel::TSubPanel(QWidget *parent, int left, int top, int width, int height) : QWidget(parent)
{
    setGeometry(left, top, width, height);
}

void TSubPanel::mousePressEvent(QMouseEvent *event)
{
    // The sub-panel is a window of its own: a press on it (on a disabled button, say) stays here.
    event->accept();
}

// ---- glyphs ----

namespace
{

const QColor kSymbolColours[4] = {
    QColor(0, 224, 0),     // normal: green
    QColor(128, 128, 128), // disabled: grey
    QColor(255, 0, 0),     // pressed: red
    QColor(255, 0, 0),     // down: red
};

QImage Transparent(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A triangle in the box, pointing left or right.
QPainterPath Triangle(QRectF box, bool pointsRight)
{
    QPainterPath path;
    if (pointsRight) {
        path.moveTo(box.left(), box.top());
        path.lineTo(box.right(), box.center().y());
        path.lineTo(box.left(), box.bottom());
    } else {
        path.moveTo(box.right(), box.top());
        path.lineTo(box.left(), box.center().y());
        path.lineTo(box.right(), box.bottom());
    }
    path.closeSubpath();
    return path;
}

using SymbolPainter = void (*)(QPainterPath &path, double cellWidth);

// Four cells of cellWidth × 16, the symbol filled in each state's colour with a dark edge.
QImage FourStateStrip(int cellWidth, SymbolPainter drawSymbol)
{
    QImage strip = Transparent(cellWidth * 4, 16);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath symbol;
    drawSymbol(symbol, cellWidth);
    for (int state = 0; state < 4; ++state) {
        painter.save();
        painter.translate(state * cellWidth, 0);
        painter.setPen(QPen(kSymbolColours[state].darker(220), 1));
        painter.setBrush(kSymbolColours[state]);
        painter.drawPath(symbol);
        painter.restore();
    }
    return strip;
}

QImage Key(int width, int height)
{
    QImage image = Transparent(width, height);
    QPainter painter(&image);
    const QRect body(0, 0, width - 1, height - 1);
    painter.fillRect(body, QColor(150, 200, 255));
    painter.setPen(QColor(230, 245, 255));
    painter.drawLine(body.topLeft(), body.topRight());
    painter.drawLine(body.topLeft(), body.bottomLeft());
    painter.setPen(QColor(40, 70, 140));
    painter.drawLine(body.bottomLeft(), body.bottomRight());
    painter.drawLine(body.topRight(), body.bottomRight());
    return image;
}

} // namespace

namespace glyphs
{

QImage PreviousStrip()
{
    return FourStateStrip(32, [](QPainterPath &path, double) {
        path.addPath(Triangle({8.5, 2.5, 14, 11}, false));
    });
}

QImage NextStrip()
{
    return FourStateStrip(32, [](QPainterPath &path, double) {
        path.addPath(Triangle({9.5, 2.5, 14, 11}, true));
    });
}

QImage FirstStrip()
{
    return FourStateStrip(16, [](QPainterPath &path, double) {
        path.addRect(2.5, 3.5, 2, 9);
        path.addPath(Triangle({5.5, 3.5, 8, 9}, false));
    });
}

QImage BackwardStrip()
{
    return FourStateStrip(16, [](QPainterPath &path, double) {
        path.addPath(Triangle({1.5, 3.5, 6.5, 9}, false));
        path.addPath(Triangle({8, 3.5, 6.5, 9}, false));
    });
}

QImage ForwardStrip()
{
    return FourStateStrip(16, [](QPainterPath &path, double) {
        path.addPath(Triangle({1.5, 3.5, 6.5, 9}, true));
        path.addPath(Triangle({8, 3.5, 6.5, 9}, true));
    });
}

QImage LastStrip()
{
    return FourStateStrip(16, [](QPainterPath &path, double) {
        path.addPath(Triangle({2.5, 3.5, 8, 9}, true));
        path.addRect(11.5, 3.5, 2, 9);
    });
}

QImage Settings()
{
    QImage image = Transparent(16, 16);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(255, 0, 0), 2);
    painter.setPen(pen);
    painter.drawEllipse(QRectF(1.5, 4, 5, 8));           // O
    painter.drawLine(QPointF(9.5, 4), QPointF(9.5, 12)); // P stem
    painter.drawArc(QRectF(7.5, 4, 6, 4.5), -90 * 16, 180 * 16);
    painter.drawLine(QPointF(9.5, 4), QPointF(10.5, 4));
    painter.drawLine(QPointF(9.5, 8.5), QPointF(10.5, 8.5));
    return image;
}

QImage Help()
{
    QImage image = Transparent(16, 16);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath mark;
    mark.moveTo(4.5, 5);
    mark.cubicTo(4.5, 1.5, 11.5, 1.5, 11.5, 5);
    mark.cubicTo(11.5, 7.5, 8, 7.5, 8, 10);
    QPainterPathStroker stroker;
    stroker.setWidth(2.4);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath shape = stroker.createStroke(mark);
    shape.addEllipse(QPointF(8, 13), 1.4, 1.4);
    shape = shape.simplified();
    painter.setPen(QPen(QColor(255, 0, 0), 1));
    painter.setBrush(QColor(255, 255, 0));
    painter.drawPath(shape);
    return image;
}

QImage Stop()
{
    QImage image = Transparent(16, 16);
    QPainter painter(&image);
    painter.fillRect(3, 3, 10, 10, Qt::black);
    painter.setPen(QColor(96, 96, 96));
    painter.drawRect(3, 3, 9, 9);
    return image;
}

QImage Save()
{
    QImage image = Transparent(16, 16);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(128, 0, 0), 1));
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(QRectF(3, 3, 10, 10));
    return image;
}

QImage Exit()
{
    QImage image = Key(43, 15);
    QPainter painter(&image);
    painter.fillRect(12, 6, 19, 3, QColor(255, 0, 0));
    return image;
}

QImage Open()
{
    QImage image = Key(42, 15);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 176, 0));
    QPainterPath eject;
    eject.moveTo(21, 2.5);
    eject.lineTo(26.5, 8);
    eject.lineTo(15.5, 8);
    eject.closeSubpath();
    eject.addRect(15.5, 9.5, 11, 2.5);
    painter.drawPath(eject);
    return image;
}

} // namespace glyphs
