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
