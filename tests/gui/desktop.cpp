// The desktops the wallpaper goes to: which one a session is, the settings GNOME's own tool
// writes, and the exact calls made to the others.

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include <QProcess>
#include <QUrl>

#include "platform/Desktop.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

struct DetectCase {
    std::map<std::string, QString> environment;
    TDesktopKind expected;
};

class DesktopDetection : public testing::TestWithParam<DetectCase>
{
};

TEST_P(DesktopDetection, FindsTheSessionsDesktop)
{
    const DetectCase &row = GetParam();
    const TDesktopKind found = DetectDesktop([&](const char *name) {
        auto it = row.environment.find(name);
        return it == row.environment.end() ? QString() : it->second;
    });
    EXPECT_EQ(int(found), int(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopDetection,
    testing::Values(
        DetectCase{{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DISPLAY", ":0"}},
                   TDesktopKind::Gnome},
        DetectCase{{{"XDG_CURRENT_DESKTOP", "Budgie:GNOME"}}, TDesktopKind::Gnome},
        DetectCase{{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}, TDesktopKind::Cinnamon},
        DetectCase{{{"XDG_CURRENT_DESKTOP", "MATE"}}, TDesktopKind::Mate},
        DetectCase{{{"XDG_CURRENT_DESKTOP", "XFCE"}}, TDesktopKind::Xfce},
        DetectCase{{{"XDG_CURRENT_DESKTOP", "KDE"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                   TDesktopKind::Plasma},
        DetectCase{{{"DESKTOP_SESSION", "mate"}}, TDesktopKind::Mate},
        DetectCase{{{"XDG_CURRENT_DESKTOP", "i3"}, {"DISPLAY", ":1"}}, TDesktopKind::XRoot},
        DetectCase{{{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}}, TDesktopKind::Unknown}));

// Records every call; xfconf-query's listing answers with two monitors' backdrops.
class DesktopCalls : public testing::Test
{
  protected:
    std::vector<QStringList> calls;

    void SetUp() override
    {
        SetCommandRunnerForTesting(
            [this](const QString &program, const QStringList &arguments) -> std::optional<QString> {
                calls.push_back(QStringList{program} + arguments);
                if (program == QLatin1String("xfconf-query") && arguments.contains("-l"))
                    return QStringLiteral("/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n"
                                          "/backdrop/screen0/monitorHDMI-1/workspace0/image-style\n"
                                          "/backdrop/screen0/monitorHDMI-1/workspace1/last-image\n"
                                          "/backdrop/screen0/monitor0/image-path\n"
                                          "/backdrop/single-workspace-mode\n");
                return QString();
            });
    }
    void TearDown() override { SetCommandRunnerForTesting(nullptr); }
};

TEST_F(DesktopCalls, MateAndCinnamonUseTheirOwnSchemas)
{
    ApplyWallpaper(TDesktopKind::Mate, "/p/a b.bmp", TWallpaperStyle::Tile);
    ApplyWallpaper(TDesktopKind::Cinnamon, "/p/a b.bmp", TWallpaperStyle::Stretch);
    const std::vector<QStringList> expected = {
        {"gsettings", "set", "org.mate.background", "picture-filename", "/p/a b.bmp"},
        {"gsettings", "set", "org.mate.background", "picture-options", "wallpaper"},
        {"gsettings", "set", "org.cinnamon.desktop.background", "picture-uri",
         "file:///p/a%20b.bmp"},
        {"gsettings", "set", "org.cinnamon.desktop.background", "picture-options", "stretched"},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(DesktopCalls, XfceSetsEveryMonitorAndWorkspace)
{
    ApplyWallpaper(TDesktopKind::Xfce, "/p/w.bmp", TWallpaperStyle::Center);
    const QString ws0 = "/backdrop/screen0/monitorHDMI-1/workspace0";
    const QString ws1 = "/backdrop/screen0/monitorHDMI-1/workspace1";
    const QString old = "/backdrop/screen0/monitor0";
    const QStringList set = {"xfconf-query", "-c", "xfce4-desktop", "-p"};
    const QStringList text = {"-n", "-t", "string", "-s", "/p/w.bmp"};
    const QStringList centred = {"-n", "-t", "int", "-s", "1"};
    const std::vector<QStringList> expected = {
        {"xfconf-query", "-c", "xfce4-desktop", "-l"},
        set + QStringList{ws0 + "/last-image"} + text,
        set + QStringList{ws0 + "/image-style"} + centred,
        set + QStringList{ws1 + "/last-image"} + text,
        set + QStringList{ws1 + "/image-style"} + centred,
        set + QStringList{old + "/image-path"} + text,
        set + QStringList{old + "/image-style"} + centred,
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(DesktopCalls, PlasmaGetsAScriptForEveryDesktopOverDBus)
{
    ApplyWallpaper(TDesktopKind::Plasma, "/p/\"q\".bmp", TWallpaperStyle::Center);
    ASSERT_EQ(calls.size(), 1u);
    const QStringList prefix = {
        "dbus-send",          "--session",    "--dest=org.kde.plasmashell",
        "--type=method_call", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript"};
    EXPECT_EQ(calls[0].mid(0, 6), prefix);
    const QString script = calls[0].value(6);
    EXPECT_TRUE(script.startsWith("string:var all = desktops();"));
    EXPECT_TRUE(script.contains("d.writeConfig(\"Image\", \"file:///p/%22q%22.bmp\");"));
    EXPECT_TRUE(script.contains("d.writeConfig(\"FillMode\", 6);"));
}

// GNOME's gsettings for real, against its keyfile backend in a private configuration folder.
TEST(GnomeSettings, KeysAreWrittenByGsettings)
{
    QProcess probe;
    probe.start("gsettings", {"list-keys", "org.gnome.desktop.background"});
    if (!probe.waitForFinished() || probe.exitCode() != 0)
        GTEST_SKIP() << "GNOME's desktop schemas are not installed";
    Sandbox sandbox;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldBackend = qgetenv("GSETTINGS_BACKEND");
    qputenv("XDG_CONFIG_HOME", sandbox.path().toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");

    EXPECT_TRUE(ApplyWallpaper(TDesktopKind::Gnome, "/p/a b.bmp", TWallpaperStyle::Tile));
    const QString tiled = QString::fromUtf8(readFile(sandbox.file("glib-2.0/settings/keyfile")));
    EXPECT_TRUE(ApplyWallpaper(TDesktopKind::Gnome, QString(), TWallpaperStyle::None));
    const QString removed = QString::fromUtf8(readFile(sandbox.file("glib-2.0/settings/keyfile")));

    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("GSETTINGS_BACKEND", oldBackend);
    if (oldBackend.isEmpty())
        qunsetenv("GSETTINGS_BACKEND");
    EXPECT_TRUE(tiled.contains("[org/gnome/desktop/background]")) << tiled.toStdString();
    EXPECT_TRUE(tiled.contains("picture-uri='file:///p/a%20b.bmp'")) << tiled.toStdString();
    EXPECT_TRUE(tiled.contains("picture-uri-dark='file:///p/a%20b.bmp'")) << tiled.toStdString();
    EXPECT_TRUE(tiled.contains("picture-options='wallpaper'")) << tiled.toStdString();
    EXPECT_TRUE(removed.contains("picture-options='none'")) << removed.toStdString();
}

} // namespace
