#pragma once

// The viewer's settings record and its INI file.

#include <cstdint>

#include <QString>

struct TViewerSettings {
    int32_t Form2Top = 60;
    int32_t Form2Left = 60;
    QString ExitDir;
    bool AutoZoom = true;
    bool Center = false;
    int32_t Time = 10;
    int32_t Quality = 80;
    bool Progressive = false;
    QString SaveDir;
    int32_t Panel = 3;
    bool Del = true;
    bool Esc = true;
    bool Jpeg = false;
};

// The executable's name with ".ini" in place of its extension, beside the executable when that
// folder can be written, otherwise in the user's configuration folder (OwnFilePath).
QString SettingsFilePath();

// Reads section "SetUp" of iniPath into settings, or creates the file with the defaults when it
// does not exist, in one replacement of the file. Temporary files that a killed write-back left
// beside it are removed first. A refused write raises EIniFileException; the fields then hold
// the defaults.
void ReadOrCreateSettings(TViewerSettings &settings, const QString &iniPath);

// Writes every setting back, ExitDir from exitDir, as one replacement of the file: it holds the
// old settings or the new ones, never a mix. A refused write raises EIniFileException and
// leaves the file as it was.
void WriteBackSettings(const TViewerSettings &settings, const QString &iniPath,
                       const QString &exitDir);
