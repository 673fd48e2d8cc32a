// A Windows plug-in's own settings dialog: shown by Wine on the viewer's display for as long as
// the plug-in's ConfigurationDlg runs (the test plug-in's dialog closes itself after a second),
// also on the first use of Windows plug-ins, when the helper has just made its Wine prefix.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <poll.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "spi/WindowsModule.h"

// Last: Xlib's macros (Bool, Status, ...) clash with Qt's headers.
#include <X11/Xlib.h>

namespace
{

bool isNamed(Display *display, Window window, const char *title)
{
    char *name = nullptr;
    const bool same = XFetchName(display, window, &name) && name && qstrcmp(name, title) == 0;
    if (name)
        XFree(name);
    return same;
}

TEST(WindowsPluginDialog, IsAWindowOnTheDisplayWhileTheCallLasts)
{
    if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())
        GTEST_SKIP() << "Wine is not installed (scripts/setup --windows-plugins)";
    if (!QFile::exists(QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe")))
        GTEST_SKIP() << "zaf-spi32.exe is not built (no mingw-w64)";
    // A prefix of its own, made anew as on the first use of Windows plug-ins: Wine's windows go
    // to the display of the program that started the prefix's session, so the session that made
    // the prefix (without a display) must have ended before the helper starts. An earlier run's
    // session ends first.
    TWindowsHelperOptions options;
    options.helper = QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe");
    options.prefix = QStringLiteral(ZAF_TEST_WINE_PREFIX "-x11");
    QProcess endOfSession;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), options.prefix);
    endOfSession.setProcessEnvironment(environment);
    endOfSession.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    ASSERT_TRUE(endOfSession.waitForFinished(60000));
    QDir(options.prefix).removeRecursively();
    SetWindowsHelperForTesting(options);
    const auto module = OpenWindowsModule(QStringLiteral(ZAF_TEST_PLUGIN_DIR "/win32/dialog.spi"));
    ASSERT_TRUE(module) << qPrintable(LastWindowsHelperFault());
    ASSERT_TRUE(module->Has(TSPIExport::ConfigurationDlg));

    Display *display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::atomic<bool> returned{false};
    int32_t result = -2;
    std::thread call([&] {
        result = module->ConfigurationDlg(nullptr, 1);
        returned = true;
    });
    bool shown = false;
    QElapsedTimer waited;
    waited.start();
    while (!returned && waited.elapsed() < 60000) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify &&
                isNamed(display, event.xmap.window, "ZAF test plug-in settings"))
                shown = true;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 50);
    }
    call.join();
    XCloseDisplay(display);
    SetWindowsHelperForTesting(std::nullopt);
    EXPECT_TRUE(shown) << "no window of that title was mapped";
    EXPECT_EQ(result, 0) << qPrintable(LastWindowsHelperFault());
}

} // namespace
