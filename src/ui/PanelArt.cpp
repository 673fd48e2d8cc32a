#include "ui/PanelArt.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include "ui/ZafLettering.h"

namespace
{

const QColor kFrameBlue(40, 80, 190);
const QColor kLightEdge(140, 170, 255);
const QColor kDarkEdge(10, 25, 90);

// A rectangle sunk into the frame: dark upper and left edges, light lower and right ones.
void Recess(QPainter &painter, const QRect &area, const QColor &fill)
{
    const QRect outer = area.adjusted(-2, -2, 1, 1);
    painter.fillRect(outer, fill);
    painter.setPen(kDarkEdge);
    painter.drawLine(outer.topLeft(), outer.topRight());
    painter.drawLine(outer.topLeft(), outer.bottomLeft());
    painter.setPen(kLightEdge);
    painter.drawLine(outer.bottomLeft(), outer.bottomRight());
    painter.drawLine(outer.topRight(), outer.bottomRight());
}

QPainterPath Lettering(const QString &text, const QFont &font, QPointF baseline)
{
    QPainterPath path;
    path.addText(baseline, font, text);
    return path;
}

QFont BoldFont(int pixelSize, bool italic)
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelSize);
    font.setBold(true);
    font.setItalic(italic);
    return font;
}

// ZAF in bold from the kept outlines, and from the font at a size that has none.
QPainterPath ZafName(int pixelSize, bool italic, QPointF baseline)
{
    const QPainterPath stored = StoredZafLettering({pixelSize, italic}, baseline);
    return stored.isEmpty()
               ? Lettering(QStringLiteral("ZAF"), BoldFont(pixelSize, italic), baseline)
               : stored;
}

} // namespace

QImage PanelBackground()
{
    QImage image(360, 80, QImage::Format_RGB32);
    QPainter painter(&image);
    image.fill(kFrameBlue);

    // The bevel: two light lines along the top and left, two dark ones along the bottom and right.
    for (int i = 0; i < 2; ++i) {
        painter.setPen(kLightEdge);
        painter.drawLine(i, i, 359 - i, i);
        painter.drawLine(i, i, i, 79 - i);
        painter.setPen(kDarkEdge);
        painter.drawLine(i, 79 - i, 359 - i, 79 - i);
        painter.drawLine(359 - i, i, 359 - i, 79 - i);
    }

    Recess(painter, QRect(8, 6, 284, 42), Qt::black); // labels, counter and progress bar
    Recess(painter, QRect(303, 10, 46, 16), kFrameBlue.darker(140)); // exit
    Recess(painter, QRect(303, 31, 46, 16), kFrameBlue.darker(140)); // open
    Recess(painter, QRect(12, 53, 120, 20), kFrameBlue.darker(125)); // first … save
    Recess(painter, QRect(139, 53, 40, 20), kFrameBlue.darker(125)); // settings, help
    Recess(painter, QRect(276, 53, 72, 20), kFrameBlue.darker(125)); // previous, next

    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath name = ZafName(22, true, QPointF(196, 74));
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    painter.setBrush(QColor(255, 255, 0));
    painter.drawPath(name);
    painter.end();

    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

QImage ZafLogo()
{
    QImage image(180, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    image.fill(QColor(200, 225, 255));

    QRadialGradient flare(QPointF(135, 22), 45);
    flare.setColorAt(0, QColor(255, 255, 255, 230));
    flare.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(image.rect(), flare);

    const QPainterPath name = ZafName(46, true, QPointF(38, 56));
    const QPainterPath words =
        Lettering(QStringLiteral("Halcyon Vidazov"), BoldFont(15, false), QPointF(24, 84));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 120, 120));
    painter.drawPath(name.translated(3, 3));
    painter.drawPath(words.translated(2, 2));
    painter.setBrush(QColor(220, 0, 0));
    painter.drawPath(name);
    painter.drawPath(words);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 220, 0), 4));
    painter.drawRect(QRectF(2, 2, 176, 96));
    return image;
}

namespace
{

QImage IconImage(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 32.0;
    const QPainterPath name =
        ZafName(static_cast<int>(14 * unit), false, QPointF(1 * unit, 16 * unit));
    painter.setPen(QPen(QColor(255, 255, 0), unit));
    painter.setBrush(QColor(255, 0, 0));
    painter.drawPath(name);
    // A film strip: a grey band with holes.
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRectF(2 * unit, 21 * unit, 28 * unit, 8 * unit), QColor(128, 128, 128));
    painter.setBrush(Qt::black);
    for (int hole = 0; hole < 5; ++hole)
        painter.drawRect(QRectF((4 + hole * 5.5) * unit, 23 * unit, 3 * unit, 4 * unit));
    painter.end();
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

} // namespace

QIcon ZafIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(IconImage(32)));
    icon.addPixmap(QPixmap::fromImage(IconImage(16)));
    return icon;
}

QFont PanelFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"),
                      QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(12);
    // The forms place their texts at fixed pixels. Unhinted glyphs keep the texts as wide as the
    // layout expects whatever hinting the desktop sets (full hinting widens them and cuts the
    // folder short), and spare the start the autohinter, which first loads glyphs from all over
    // the Japanese font to measure its zones.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace
{

// Rows above and below the baseline that the tallest and the deepest glyphs take.
struct Extent {
    int above = 0, below = 0;
};

// Measured on the rendered glyphs, antialiased edges included, since those are what a label
// would cut; remembered for each font.
Extent verticalExtent(const QFont &font)
{
    // Capitals, ascenders, descenders, the underscore, digits and Japanese, the panel's texts.
    static const QString sample = QStringLiteral("Fbdfhklgjpqy_|0123456789/：写真画像ﾌｧｲﾙ");
    static QHash<QString, Extent> measured;
    const QString key = font.key();
    if (auto found = measured.constFind(key); found != measured.constEnd())
        return *found;
    const int size = std::max(font.pixelSize(), 1);
    QImage canvas(size * 24, size * 4, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const int baseline = size * 2;
    painter.drawText(QPoint(size, baseline), sample);
    painter.end();
    int top = baseline, bottom = baseline - 1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
        if (std::any_of(row, row + canvas.width(), [](QRgb p) { return (p & 0xFFFFFF) != 0; })) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    const Extent extent{baseline - top, bottom - baseline + 1};
    measured.insert(key, extent);
    return extent;
}

} // namespace

TLabelLayout FitLabelText(const QFont &font, const QString &text, QSize box, bool fitWidth)
{
    TLabelLayout layout{font, 0};
    const int largest = font.pixelSize() > 0 ? font.pixelSize() : 12;
    constexpr int smallest = 6;
    int size = largest;
    Extent extent;
    for (;; --size) {
        layout.font.setPixelSize(size);
        extent = verticalExtent(layout.font);
        if (extent.above + extent.below <= box.height() || size == smallest)
            break;
    }
    if (fitWidth && !text.isEmpty()) {
        qreal advance = QFontMetricsF(layout.font).horizontalAdvance(text);
        if (advance > box.width()) {
            // Narrower letters first, so the text keeps its height.
            layout.font.setStretch(std::max(60, static_cast<int>(100.0 * box.width() / advance)));
            advance = QFontMetricsF(layout.font).horizontalAdvance(text);
        }
        while (advance > box.width() && size > smallest) {
            layout.font.setPixelSize(--size);
            advance = QFontMetricsF(layout.font).horizontalAdvance(text);
        }
        extent = verticalExtent(layout.font);
    }
    layout.baseline = std::max(extent.above, box.height() - extent.below);
    return layout;
}
