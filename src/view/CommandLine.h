#pragma once

// Turning the program's command line into the path of the picture to open.

#include <QString>
#include <QStringList>

// The arguments after the program's own name joined with single blanks, every double quote
// removed, so that a path with blanks opens whether it was quoted or not.
QString JoinCommandLineArguments(const QStringList &arguments);

// The path with every folder and file name as the file system lists it, without a trailing "/"
// and with repeated "/" folded. A path that names nothing that exists comes back as it was.
QString ExpandLongPath(const QString &path);

// A relative path taken as relative to folder; an absolute path as it is; an empty path stays
// empty.
QString ResolveAgainstFolder(const QString &path, const QString &folder);
