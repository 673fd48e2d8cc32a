#pragma once

// Helpers of the X11 test programs (tests/x11), which run on an Xvfb of their own
// (1024 × 768 × 24, no window manager, no clipboard manager) with Qt's xcb platform.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace testing_support
{

constexpr int kX11ScreenWidth = 1024;
constexpr int kX11ScreenHeight = 768;

// A second role of the test program: started as "PROGRAM --child NAME ARGUMENTS...", it runs
// the registered function with a QApplication on the same display instead of the tests.
using ChildMain = int (*)(const QStringList &arguments);
struct ChildMode {
    ChildMode(const char *name, ChildMain main);
};
// Runs the test program as child NAME with the arguments and waits for it to end; its exit code.
int RunChild(const QString &name, const QStringList &arguments);

// Runs a program to its end while this process keeps answering the X server (so it can serve
// the clipboard the program reads); its standard output, or nullopt-like empty on failure.
QByteArray RunServingEvents(const QString &program, const QStringList &arguments,
                            int *exitCode = nullptr);

// The root window's pixels as the X server holds them.
QImage GrabRootWindow();
// The pixmaps _XROOTPMAP_ID and ESETROOT_PMAP_ID name (0 where unset).
std::vector<std::uint32_t> RootPixmapProperties();
// The pixels of a pixmap, or a null image when the pixmap does not exist.
QImage GrabPixmap(std::uint32_t pixmap);

} // namespace testing_support
