#include "view/CommandLine.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "platform/FileNames.h"

namespace
{

bool pathExists(const QString &path)
{
    struct stat info {
    };
    return ::lstat(FileNameBytes(path).constData(), &info) == 0;
}

// The long form of a path whose root is written as the empty text, so that joining it with "/"
// and a name gives an absolute path again.
QString expandBelowRoot(const QString &path)
{
    QString result = path;
    while (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    if (result.isEmpty())
        return result;
    if (!pathExists(result))
        return path;
    const qsizetype lastSeparator = result.lastIndexOf(QLatin1Char('/'));
    if (lastSeparator < 0)
        return result;
    const QString folder = result.left(lastSeparator);
    const QString name = result.mid(lastSeparator + 1);
    return expandBelowRoot(folder) + QLatin1Char('/') + name;
}

} // namespace

QString JoinCommandLineArguments(const QStringList &arguments)
{
    QString joined = arguments.join(QLatin1Char(' '));
    joined.remove(QLatin1Char('"'));
    return joined;
}

QString ExpandLongPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QString expanded = expandBelowRoot(path);
    if (expanded.isEmpty())
        return QStringLiteral("/");
    return expanded;
}

QString ResolveAgainstFolder(const QString &path, const QString &folder)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    return QDir(folder).filePath(path);
}
