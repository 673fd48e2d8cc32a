#include "X11Test.h"

#include <map>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testing_support
{

namespace
{

int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

QImage toQImage(XImage *image, int width, int height)
{
    QImage result(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            result.setPixel(x, y, 0xff000000u | (XGetPixel(image, x, y) & 0xffffff));
    return result;
}

QImage grab(Drawable drawable)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QImage();
    XErrorHandler previous = XSetErrorHandler(ignoreError);
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    QImage result;
    if (XGetGeometry(display, drawable, &root, &x, &y, &width, &height, &border, &depth)) {
        if (XImage *image = XGetImage(display, drawable, 0, 0, width, height, AllPlanes, ZPixmap)) {
            result = toQImage(image, int(width), int(height));
            XDestroyImage(image);
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return result;
}

} // namespace

std::map<std::string, ChildMain> &childModes()
{
    static std::map<std::string, ChildMain> modes;
    return modes;
}

ChildMode::ChildMode(const char *name, ChildMain main)
{
    childModes()[name] = main;
}

int RunChild(const QString &name, const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--child"), name} + arguments);
    if (!child.waitForFinished(60000))
        return -1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

QByteArray RunServingEvents(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(program, arguments);
    QDeadlineTimer deadline(20000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(20);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

QImage GrabRootWindow()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QImage();
    const Window root = DefaultRootWindow(display);
    XCloseDisplay(display);
    return grab(root);
}

std::vector<std::uint32_t> RootPixmapProperties()
{
    std::vector<std::uint32_t> pixmaps;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return pixmaps;
    for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        std::uint32_t pixmap = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display),
                               XInternAtom(display, name, False), 0, 1, False, XA_PIXMAP, &type,
                               &format, &count, &after, &data) == Success &&
            data && count == 1)
            pixmap = std::uint32_t(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        pixmaps.push_back(pixmap);
    }
    XCloseDisplay(display);
    return pixmaps;
}

QImage GrabPixmap(std::uint32_t pixmap)
{
    return pixmap ? grab(pixmap) : QImage();
}

} // namespace testing_support
