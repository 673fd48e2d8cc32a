#include "ui/FitMath.h"

#include <algorithm>
#include <cmath>

namespace FitMath
{

namespace
{

constexpr int kShrinkMargin = 30;
constexpr int kFitMargin = 20;
constexpr int kCentreMargin = 30;
constexpr int kCentreHeightLimit = 106;
constexpr int kCentreWidthLimit = 60;

Shrink scaledBy(double scale, QSize from)
{
    Shrink shrink;
    shrink.scale = scale;
    shrink.imageSize =
        QSize(RoundHalfEven(scale * from.width()), RoundHalfEven(scale * from.height()));
    shrink.percent = RoundHalfEven(scale * 100.0);
    return shrink;
}

} // namespace

int RoundHalfEven(double value)
{
    // std::nearbyint rounds in the current mode, which is to-nearest-even unless someone changed
    // it.
    return static_cast<int>(std::nearbyint(value));
}

QPoint CenteredWindowPosition(QSize picture, QSize screen)
{
    const int top = picture.height() > screen.height() - kCentreHeightLimit
                        ? 0
                        : RoundHalfEven((screen.height() - picture.height() - kCentreMargin) / 2.0);
    const int left = picture.width() > screen.width() - kCentreWidthLimit
                         ? 0
                         : RoundHalfEven((screen.width() - picture.width() - kCentreMargin) / 2.0);
    return QPoint(left, top);
}

std::optional<Shrink> ShrinkToScreen(QSize picture, QSize image, QPoint windowPosition,
                                     QSize screen)
{
    const int roomHeight = screen.height() - windowPosition.y() - kShrinkMargin;
    const int roomWidth = screen.width() - windowPosition.x() - kShrinkMargin;
    if (roomHeight <= 0 || roomWidth <= 0)
        return std::nullopt;

    // A picture too tall is fitted to the height first and then, when it is also too wide, to the
    // width after all, even if that leaves it taller than the room: the window scrolls then.
    std::optional<Shrink> result;
    if (picture.height() > roomHeight) {
        result = scaledBy(double(roomHeight) / picture.height(), picture);
        image = result->imageSize;
    } else if (image.width() > roomWidth) {
        return scaledBy(double(roomWidth) / image.width(), image);
    }
    if (picture.width() > roomWidth)
        return scaledBy(double(roomWidth) / picture.width(), picture);
    if (image.height() > roomHeight && image.height() > 0)
        return scaledBy(double(roomHeight) / image.height(), image);
    return result;
}

QSize FittedClientSize(QSize image, QSize currentClient, QPoint windowPosition, QSize screen)
{
    const int roomWidth = screen.width() - windowPosition.x() - kFitMargin;
    const int roomHeight = screen.height() - windowPosition.y() - kFitMargin;
    const int width = roomWidth > 0 ? std::min(image.width(), roomWidth) : currentClient.width();
    const int height =
        roomHeight > 0 ? std::min(image.height(), roomHeight) : currentClient.height();
    return QSize(width, height);
}

QSize WindowSizeForClient(QSize client, QSize image, QSize bars)
{
    const int width = client.width() + (image.height() > client.height() ? bars.width() : 0);
    const int height = client.height() + (image.width() > client.width() ? bars.height() : 0);
    return QSize(width, height);
}

QSize ScaledSize(QSize picture, double factor)
{
    return QSize(RoundHalfEven(picture.width() * factor), RoundHalfEven(picture.height() * factor));
}

QSize EnlargedSize(QSize picture, int factor)
{
    return QSize(picture.width() * factor, picture.height() * factor);
}

} // namespace FitMath
