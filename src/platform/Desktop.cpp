#include "platform/Desktop.h"

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/WallpaperRoot.h"

namespace
{

const QString kControlPanel = QStringLiteral("Control Panel");
const QString kDesktop = QStringLiteral("Desktop");

TCommandRunner &installedRunner()
{
    static TCommandRunner runner;
    return runner;
}

std::optional<TDesktopKind> &forcedDesktop()
{
    static std::optional<TDesktopKind> kind;
    return kind;
}

// The tools of a desktop answer within a second; one that hangs must not hang the viewer.
constexpr int kCommandTimeoutMs = 10000;

std::optional<QString> runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kCommandTimeoutMs))
        return std::nullopt;
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    if (installedRunner())
        return installedRunner()(program, arguments);
    return runProcess(program, arguments);
}

QString fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The nicks of GDesktopBackgroundStyle, which GNOME and Cinnamon share.
QString gnomeOption(TWallpaperStyle style)
{
    switch (style) {
    case TWallpaperStyle::Tile:
        return QStringLiteral("wallpaper");
    case TWallpaperStyle::Center:
        return QStringLiteral("centered");
    case TWallpaperStyle::Stretch:
        return QStringLiteral("stretched");
    case TWallpaperStyle::None:
        break;
    }
    return QStringLiteral("none");
}

bool gsettingsSet(const QString &schema, const QString &key, const QString &value)
{
    return run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value})
        .has_value();
}

bool applyGnomeLike(const QString &schema, const QString &path, TWallpaperStyle style)
{
    bool ok = true;
    if (style != TWallpaperStyle::None) {
        const QString uri = fileUri(path);
        ok = gsettingsSet(schema, QStringLiteral("picture-uri"), uri) && ok;
        // GNOME 42 and later show picture-uri-dark under the dark style; older ones lack the key,
        // which is no failure of ours.
        if (schema == QLatin1String("org.gnome.desktop.background"))
            gsettingsSet(schema, QStringLiteral("picture-uri-dark"), uri);
    }
    return gsettingsSet(schema, QStringLiteral("picture-options"), gnomeOption(style)) && ok;
}

bool applyMate(const QString &path, TWallpaperStyle style)
{
    const QString schema = QStringLiteral("org.mate.background");
    // MATE draws its background colour when the file name is empty.
    bool ok = gsettingsSet(schema, QStringLiteral("picture-filename"),
                           style == TWallpaperStyle::None ? QString() : path);
    if (style != TWallpaperStyle::None)
        ok = gsettingsSet(schema, QStringLiteral("picture-options"), gnomeOption(style)) && ok;
    return ok;
}

// xfdesktop's image-style: 0 none, 1 centred, 2 tiled, 3 stretched.
int xfceStyle(TWallpaperStyle style)
{
    switch (style) {
    case TWallpaperStyle::Center:
        return 1;
    case TWallpaperStyle::Tile:
        return 2;
    case TWallpaperStyle::Stretch:
        return 3;
    case TWallpaperStyle::None:
        break;
    }
    return 0;
}

bool applyXfce(const QString &path, TWallpaperStyle style)
{
    const QString channel = QStringLiteral("xfce4-desktop");
    // Every monitor and workspace has its own backdrop; xfdesktop before 4.12 had one per monitor
    // with "image-path" instead of "last-image".
    QStringList backdrops;
    if (std::optional<QString> listed =
            run(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), channel, QStringLiteral("-l")})) {
        static const QRegularExpression property(QStringLiteral(
            R"(^(/backdrop/screen\d+/monitor[^/]+(?:/workspace\d+)?)/(?:last-image|image-path|image-style)$)"));
        for (const QString &line : listed->split(u'\n', Qt::SkipEmptyParts)) {
            QRegularExpressionMatch match = property.match(line.trimmed());
            if (match.hasMatch() && !backdrops.contains(match.captured(1)))
                backdrops.append(match.captured(1));
        }
    }
    if (backdrops.isEmpty())
        backdrops.append(QStringLiteral("/backdrop/screen0/monitor0/workspace0"));
    bool ok = true;
    for (const QString &backdrop : backdrops) {
        const bool perWorkspace = backdrop.contains(QLatin1String("/workspace"));
        if (style != TWallpaperStyle::None) {
            const QString image = backdrop + (perWorkspace ? QStringLiteral("/last-image")
                                                           : QStringLiteral("/image-path"));
            ok = run(QStringLiteral("xfconf-query"),
                     {QStringLiteral("-c"), channel, QStringLiteral("-p"), image,
                      QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"),
                      QStringLiteral("-s"), path})
                     .has_value() &&
                 ok;
        }
        ok = run(QStringLiteral("xfconf-query"),
                 {QStringLiteral("-c"), channel, QStringLiteral("-p"),
                  backdrop + QStringLiteral("/image-style"), QStringLiteral("-n"),
                  QStringLiteral("-t"), QStringLiteral("int"), QStringLiteral("-s"),
                  QString::number(xfceStyle(style))})
                 .has_value() &&
             ok;
    }
    return ok;
}

bool applyPlasma(const QString &path, TWallpaperStyle style)
{
    return run(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--dest=org.kde.plasmashell"),
                QStringLiteral("--type=method_call"), QStringLiteral("/PlasmaShell"),
                QStringLiteral("org.kde.PlasmaShell.evaluateScript"),
                QStringLiteral("string:") + PlasmaWallpaperScript(path, style)})
        .has_value();
}

// A JavaScript string literal of text.
QString scriptString(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'"' || c == u'\\')
            quoted += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + u'"';
}

// The picture as an image for painting it ourselves, its format found from its bytes: the
// wallpaper file holds what the shown graphic saved, whatever its name says.
QImage loadImage(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

void SetCommandRunnerForTesting(TCommandRunner runner)
{
    installedRunner() = std::move(runner);
}

void SetDesktopKindForTesting(std::optional<TDesktopKind> kind)
{
    forcedDesktop() = kind;
}

TDesktopKind DetectDesktop(const std::function<QString(const char *name)> &environment)
{
    const auto kindOf = [](const QString &name) -> std::optional<TDesktopKind> {
        const QString lower = name.trimmed().toLower();
        if (lower == QLatin1String("x-cinnamon") || lower == QLatin1String("cinnamon"))
            return TDesktopKind::Cinnamon;
        if (lower == QLatin1String("mate"))
            return TDesktopKind::Mate;
        if (lower == QLatin1String("xfce") || lower == QLatin1String("xfce4") ||
            lower == QLatin1String("xubuntu"))
            return TDesktopKind::Xfce;
        if (lower == QLatin1String("kde") || lower == QLatin1String("plasma") ||
            lower == QLatin1String("plasmawayland") || lower == QLatin1String("kde-plasma"))
            return TDesktopKind::Plasma;
        static const QStringList gnomeFamily = {QStringLiteral("gnome"),
                                                QStringLiteral("gnome-classic"),
                                                QStringLiteral("gnome-flashback"),
                                                QStringLiteral("ubuntu"),
                                                QStringLiteral("unity"),
                                                QStringLiteral("budgie"),
                                                QStringLiteral("budgie-desktop"),
                                                QStringLiteral("pantheon"),
                                                QStringLiteral("zorin")};
        if (gnomeFamily.contains(lower))
            return TDesktopKind::Gnome;
        return std::nullopt;
    };
    // XDG_CURRENT_DESKTOP lists the most specific name first ("Budgie:GNOME", "ubuntu:GNOME").
    for (const QString &name : environment("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        if (std::optional<TDesktopKind> kind = kindOf(name))
            return *kind;
    if (std::optional<TDesktopKind> kind = kindOf(environment("DESKTOP_SESSION")))
        return *kind;
    if (environment("KDE_FULL_SESSION") == QLatin1String("true"))
        return TDesktopKind::Plasma;
    // Under Wayland the X root window is hidden behind the compositor's own desktop.
    if (!environment("DISPLAY").isEmpty() && environment("WAYLAND_DISPLAY").isEmpty())
        return TDesktopKind::XRoot;
    return TDesktopKind::Unknown;
}

TWallpaperStyle StyleFromRegistry(const QString &path)
{
    if (path.isEmpty())
        return TWallpaperStyle::None;
    TRegIniFile registry(kControlPanel);
    if (registry.ReadString(kDesktop, QStringLiteral("TileWallpaper"), QStringLiteral("0")) ==
        QLatin1String("1"))
        return TWallpaperStyle::Tile;
    if (registry.ReadString(kDesktop, QStringLiteral("WallpaperStyle"), QStringLiteral("0")) ==
        QLatin1String("2"))
        return TWallpaperStyle::Stretch;
    return TWallpaperStyle::Center;
}

QString PlasmaWallpaperScript(const QString &path, TWallpaperStyle style)
{
    if (style == TWallpaperStyle::None)
        return QStringLiteral("var all = desktops();\n"
                              "for (var i = 0; i < all.length; i++) {\n"
                              "    all[i].wallpaperPlugin = \"org.kde.color\";\n"
                              "}\n");
    // FillMode is Qt Quick's Image.fillMode: Stretch 0, Tile 3, Pad 6 (natural size, centred).
    const int fillMode =
        style == TWallpaperStyle::Tile ? 3 : (style == TWallpaperStyle::Center ? 6 : 0);
    return QStringLiteral("var all = desktops();\n"
                          "for (var i = 0; i < all.length; i++) {\n"
                          "    var d = all[i];\n"
                          "    d.wallpaperPlugin = \"org.kde.image\";\n"
                          "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", "
                          "\"General\"];\n"
                          "    d.writeConfig(\"Image\", %1);\n"
                          "    d.writeConfig(\"FillMode\", %2);\n"
                          "}\n")
        .arg(scriptString(fileUri(path)))
        .arg(fillMode);
}

bool ApplyWallpaper(TDesktopKind desktop, const QString &path, TWallpaperStyle style)
{
    switch (desktop) {
    case TDesktopKind::Gnome:
        return applyGnomeLike(QStringLiteral("org.gnome.desktop.background"), path, style);
    case TDesktopKind::Cinnamon:
        return applyGnomeLike(QStringLiteral("org.cinnamon.desktop.background"), path, style);
    case TDesktopKind::Mate:
        return applyMate(path, style);
    case TDesktopKind::Xfce:
        return applyXfce(path, style);
    case TDesktopKind::Plasma:
        return applyPlasma(path, style);
    case TDesktopKind::XRoot: {
        QImage image;
        if (style != TWallpaperStyle::None) {
            image = loadImage(path);
            if (image.isNull())
                return false;
        }
        return PaintRootWindow(QString(), image, style);
    }
    case TDesktopKind::Unknown:
        break;
    }
    return false;
}

bool SystemParametersInfoA(unsigned action, unsigned, const char *path, unsigned flags)
{
    if (action != SPI_SETDESKWALLPAPER)
        return false;
    try {
        const QString file = path ? QString::fromUtf8(path) : QString();
        if (flags & SPIF_UPDATEINIFILE)
            TRegIniFile(kControlPanel).WriteString(kDesktop, QStringLiteral("Wallpaper"), file);
        const TDesktopKind desktop = forcedDesktop().value_or(
            DetectDesktop([](const char *name) { return qEnvironmentVariable(name); }));
        return ApplyWallpaper(desktop, file, StyleFromRegistry(file));
    } catch (const Exception &) {
        // The system's call reports no errors: a store that cannot be written leaves the
        // wallpaper as the desktop shows it.
        return false;
    }
}
