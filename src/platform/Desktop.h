#pragma once

// The desktop's wallpaper. The set-wallpaper call records the path in the registry store's
// "Control Panel\Desktop" values, reads the style from "TileWallpaper" and "WallpaperStyle" there,
// as the Windows call does, and hands file and style to the desktop found at run time: GNOME and
// its family, MATE and Cinnamon through gsettings, XFCE through xfconf-query, KDE Plasma through
// its shell's scripting interface on D-Bus, and otherwise the X root window itself.

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

constexpr unsigned SPI_SETDESKWALLPAPER = 20;
constexpr unsigned SPIF_UPDATEINIFILE = 0x01;
constexpr unsigned SPIF_SENDCHANGE = 0x02;

// The set-wallpaper call. With SPI_SETDESKWALLPAPER, path (UTF-8) becomes the wallpaper; a null
// or empty path removes it. SPIF_UPDATEINIFILE records the path in the store's "Wallpaper" value.
// Returns whether the desktop took it; callers do not check.
bool SystemParametersInfoA(unsigned action, unsigned parameter, const char *path, unsigned flags);

enum class TWallpaperStyle { None, Tile, Center, Stretch };

enum class TDesktopKind { Gnome, Mate, Cinnamon, Xfce, Plasma, XRoot, Unknown };

// The desktop of the session described by these variables (XDG_CURRENT_DESKTOP, DESKTOP_SESSION,
// KDE_FULL_SESSION, DISPLAY, WAYLAND_DISPLAY): XRoot for a bare X session, Unknown where no
// way to set a wallpaper is known (a Wayland compositor we do not know).
TDesktopKind DetectDesktop(const std::function<QString(const char *name)> &environment);

// The style the registry store's values ask for; None when path is empty.
TWallpaperStyle StyleFromRegistry(const QString &path);

// Runs an outside program with its arguments and returns its standard output, or nullopt when it
// could not run or failed. Tests install one that records the calls.
using TCommandRunner =
    std::function<std::optional<QString>(const QString &program, const QStringList &arguments)>;
void SetCommandRunnerForTesting(TCommandRunner runner);
// Lets a test choose the desktop instead of the environment; nullopt restores detection.
void SetDesktopKindForTesting(std::optional<TDesktopKind> kind);

// Applies path (empty: no wallpaper) in style with the given desktop. True when the desktop's
// tools ran without an error.
bool ApplyWallpaper(TDesktopKind desktop, const QString &path, TWallpaperStyle style);

// The script for Plasma's shell (org.kde.PlasmaShell.evaluateScript) that sets every desktop.
QString PlasmaWallpaperScript(const QString &path, TWallpaperStyle style);
