#include "settings/ViewerSettings.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace
{
const QString section = QStringLiteral("SetUp");
} // namespace

QString SettingsFilePath()
{
    return OwnFilePath(ExtractFileName(ChangeFileExt(ExePath(), QStringLiteral(".ini"))),
                       OwnFileKind::Config);
}

void ReadOrCreateSettings(TViewerSettings &settings, const QString &iniPath)
{
    const TViewerSettings defaults;
    // What a write-back killed before its end left behind.
    ini::RemoveStaleTemporaries(iniPath);
    TIniFile ini(iniPath);
    if (FileExists(iniPath)) {
        settings.ExitDir = ini.ReadString(section, QStringLiteral("ExitDir"), QString());
        settings.Form2Top = ini.ReadInteger(section, QStringLiteral("Form2Top"), defaults.Form2Top);
        settings.Form2Left =
            ini.ReadInteger(section, QStringLiteral("Form2Left"), defaults.Form2Left);
        settings.AutoZoom = ini.ReadBool(section, QStringLiteral("AutoZoom"), defaults.AutoZoom);
        settings.Center = ini.ReadBool(section, QStringLiteral("Center"), defaults.Center);
        settings.Time = ini.ReadInteger(section, QStringLiteral("Time"), defaults.Time);
        settings.Quality = ini.ReadInteger(section, QStringLiteral("Quality"), defaults.Quality);
        settings.Progressive =
            ini.ReadBool(section, QStringLiteral("Progressive"), defaults.Progressive);
        settings.SaveDir = ini.ReadString(section, QStringLiteral("SaveDir"), QString());
        settings.Panel = ini.ReadInteger(section, QStringLiteral("Panel"), defaults.Panel);
        settings.Del = ini.ReadBool(section, QStringLiteral("Del"), defaults.Del);
        settings.Esc = ini.ReadBool(section, QStringLiteral("Esc"), defaults.Esc);
        settings.Jpeg = ini.ReadBool(section, QStringLiteral("Jpeg"), defaults.Jpeg);
        return;
    }

    // Every field holds its default before the first write, so a refused write leaves them so.
    settings = defaults;
    // One replacement of the file for all of them: it is there whole or not at all.
    ini.BeginUpdate();
    ini.WriteString(section, QStringLiteral("ExitDir"), QString());
    ini.WriteInteger(section, QStringLiteral("Time"), defaults.Time);
    ini.WriteInteger(section, QStringLiteral("Form2Left"), defaults.Form2Left);
    ini.WriteInteger(section, QStringLiteral("Form2Top"), defaults.Form2Top);
    ini.WriteBool(section, QStringLiteral("AutoZoom"), defaults.AutoZoom);
    ini.WriteBool(section, QStringLiteral("Center"), defaults.Center);
    ini.WriteInteger(section, QStringLiteral("Quality"), defaults.Quality);
    ini.WriteBool(section, QStringLiteral("Progressive"), defaults.Progressive);
    ini.WriteInteger(section, QStringLiteral("Panel"), defaults.Panel);
    ini.WriteBool(section, QStringLiteral("Del"), defaults.Del);
    ini.WriteBool(section, QStringLiteral("Esc"), defaults.Esc);
    ini.WriteBool(section, QStringLiteral("Jpeg"), defaults.Jpeg);
    ini.EndUpdate();
}

void WriteBackSettings(const TViewerSettings &settings, const QString &iniPath,
                       const QString &exitDir)
{
    TIniFile ini(iniPath);
    // One replacement of the file for all of them: it holds the old settings or the new ones.
    ini.BeginUpdate();
    ini.WriteInteger(section, QStringLiteral("Time"), settings.Time);
    ini.WriteString(section, QStringLiteral("ExitDir"), exitDir);
    ini.WriteInteger(section, QStringLiteral("Form2Left"), settings.Form2Left);
    ini.WriteInteger(section, QStringLiteral("Form2Top"), settings.Form2Top);
    ini.WriteBool(section, QStringLiteral("AutoZoom"), settings.AutoZoom);
    ini.WriteBool(section, QStringLiteral("Center"), settings.Center);
    ini.WriteInteger(section, QStringLiteral("Quality"), settings.Quality);
    ini.WriteBool(section, QStringLiteral("Progressive"), settings.Progressive);
    ini.WriteString(section, QStringLiteral("SaveDir"), settings.SaveDir);
    ini.WriteInteger(section, QStringLiteral("Panel"), settings.Panel);
    ini.WriteBool(section, QStringLiteral("Del"), settings.Del);
    ini.WriteBool(section, QStringLiteral("Esc"), settings.Esc);
    ini.WriteBool(section, QStringLiteral("Jpeg"), settings.Jpeg);
    ini.EndUpdate();
}
