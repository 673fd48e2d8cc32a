#include "platform/ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include "platform/X11Application.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace
{

const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString objectPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr int busTimeoutMs = 1000;

// The Xlib connection of Qt's X11 platform, or null on any other platform.
Display *x11Display()
{
    auto *x11 = QtX11Application();
    return x11 ? x11->display() : nullptr;
}

bool desktopServiceRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
    return registered.isValid() && registered.value();
}

uint32_t inhibitThroughDesktop()
{
    if (!desktopServiceRuns())
        return 0;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, objectPath, service, QStringLiteral("Inhibit"));
    call << QGuiApplication::applicationDisplayName() << QStringLiteral("A slideshow is playing");
    const QDBusReply<uint32_t> cookie =
        QDBusConnection::sessionBus().call(call, QDBus::Block, busTimeoutMs);
    return cookie.isValid() ? cookie.value() : 0;
}

void uninhibitThroughDesktop(uint32_t cookie)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, objectPath, service, QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

bool suspendXScreenSaver(bool suspend)
{
    Display *display = x11Display();
    int eventBase = 0, errorBase = 0;
    if (!display || !XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return false;
    XScreenSaverSuspend(display, suspend ? True : False);
    XFlush(display);
    return true;
}

} // namespace

TScreenSaverHold::~TScreenSaverHold()
{
    SetHeld(false);
}

void TScreenSaverHold::SetHeld(bool held)
{
    if (held == held_)
        return;
    held_ = held;
    if (held)
        take();
    else
        release();
}

void TScreenSaverHold::take()
{
    desktopCookie_ = inhibitThroughDesktop();
    if (desktopCookie_ == 0)
        xSuspended_ = suspendXScreenSaver(true);
}

void TScreenSaverHold::release()
{
    if (desktopCookie_ != 0)
        uninhibitThroughDesktop(desktopCookie_);
    if (xSuspended_)
        suspendXScreenSaver(false);
    desktopCookie_ = 0;
    xSuspended_ = false;
}
