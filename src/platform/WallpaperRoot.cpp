#include "platform/WallpaperRoot.h"

#include <QPainter>

#include "platform/XRootBackground.h"

QImage ComposeRootPicture(const QImage &picture, QSize screen, TWallpaperStyle style)
{
    QImage root(screen, QImage::Format_RGB32);
    root.fill(Qt::black);
    if (picture.isNull() || style == TWallpaperStyle::None)
        return root;
    QPainter painter(&root);
    switch (style) {
    case TWallpaperStyle::Tile:
        // QImage tiles without a GUI application, unlike QPixmap.
        for (int y = 0; y < screen.height(); y += picture.height())
            for (int x = 0; x < screen.width(); x += picture.width())
                painter.drawImage(QPoint(x, y), picture);
        break;
    case TWallpaperStyle::Center:
        painter.drawImage(QPoint((screen.width() - picture.width()) / 2,
                                 (screen.height() - picture.height()) / 2),
                          picture);
        break;
    case TWallpaperStyle::Stretch:
        painter.drawImage(root.rect(),
                          picture.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        break;
    case TWallpaperStyle::None:
        break;
    }
    return root;
}

bool PaintRootWindow(const QString &displayName, const QImage &picture, TWallpaperStyle style)
{
    return SetRootBackground(displayName, [&](QSize screen) {
        if (picture.isNull() || style == TWallpaperStyle::None)
            return QImage();
        return ComposeRootPicture(picture, screen, style);
    });
}
