#pragma once

// File name helpers with the class library's rules, over POSIX paths with "/".

#include <optional>

#include <QString>

// The running executable's full path (/proc/self/exe resolved), or the path a test has set.
QString ExePath();
// The executable's folder, without a trailing "/".
QString ExeDir();
// Lets a test pretend the executable lives elsewhere; nullopt restores the real path.
void SetExePathForTesting(std::optional<QString> path);

// The user's configuration, data and cache folders: $XDG_CONFIG_HOME, $XDG_DATA_HOME and
// $XDG_CACHE_HOME when they are absolute, otherwise ~/.config, ~/.local/share and ~/.cache. No
// trailing "/".
QString UserConfigDir();
QString UserDataDir();
QString UserCacheDir();

enum class OwnFileKind { Config, Data };

// Where a file of the program's own (its settings, its wallpaper copy) lives: beside the
// executable when that folder is the user's to write (a per-user install, a build tree, a copied
// folder), otherwise in the user's own folder for its kind, UserConfigDir() or UserDataDir() with
// "/zaf", which is created on the way. When neither can be written the path beside the executable
// is given back, so that the caller's write fails with that path in its message.
QString OwnFilePath(const QString &fileName, OwnFileKind kind);

// "dir/name.ext" with ".ext" replaced by extension (which carries its dot, or is empty).
QString ChangeFileExt(const QString &fileName, const QString &extension);
// The folder part with its trailing "/" ("" when there is none).
QString ExtractFilePath(const QString &fileName);
// The folder part without the trailing "/" (except for the root "/").
QString ExtractFileDir(const QString &fileName);
// The part after the last "/".
QString ExtractFileName(const QString &fileName);
// The extension with its dot (".jpg"), or "" when the name has none.
QString ExtractFileExt(const QString &fileName);
QString IncludeTrailingPathDelimiter(const QString &path);
QString ExcludeTrailingPathDelimiter(const QString &path);
bool DirectoryExists(const QString &path);
bool FileExists(const QString &path);
