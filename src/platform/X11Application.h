#pragma once

// Qt's own connection to the X server, for the few requests Qt does not make for us.

#include <QGuiApplication>

// Qt's X11 platform interface, or null when Qt runs on another platform (or has no
// application yet).
inline QNativeInterface::QX11Application *QtX11Application()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return application ? application->nativeInterface<QNativeInterface::QX11Application>()
                       : nullptr;
}
