#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace
{
std::optional<QSize> &screenSizeOverride()
{
    static std::optional<QSize> size;
    return size;
}
} // namespace

QSize ScreenSize()
{
    if (screenSizeOverride())
        return *screenSizeOverride();
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

void SetScreenSizeForTesting(std::optional<QSize> size)
{
    screenSizeOverride() = size;
}
