#include "platform/Paths.h"

#include <QFileInfo>

namespace
{

std::optional<QString> &exePathOverride()
{
    static std::optional<QString> path;
    return path;
}

// Index of the dot that starts the extension, or -1.
qsizetype extensionDot(const QString &fileName)
{
    qsizetype dot = fileName.lastIndexOf(u'.');
    qsizetype slash = fileName.lastIndexOf(u'/');
    return dot > slash ? dot : -1;
}

} // namespace

QString ExePath()
{
    if (exePathOverride())
        return *exePathOverride();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString resolved = self.canonicalFilePath();
    return resolved.isEmpty() ? self.symLinkTarget() : resolved;
}

QString ExeDir()
{
    return ExtractFileDir(ExePath());
}

void SetExePathForTesting(std::optional<QString> path)
{
    exePathOverride() = std::move(path);
}

QString ChangeFileExt(const QString &fileName, const QString &extension)
{
    qsizetype dot = extensionDot(fileName);
    return (dot < 0 ? fileName : fileName.left(dot)) + extension;
}

QString ExtractFilePath(const QString &fileName)
{
    return fileName.left(fileName.lastIndexOf(u'/') + 1);
}

QString ExtractFileDir(const QString &fileName)
{
    qsizetype slash = fileName.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return fileName.left(slash);
}

QString ExtractFileName(const QString &fileName)
{
    return fileName.mid(fileName.lastIndexOf(u'/') + 1);
}

QString ExtractFileExt(const QString &fileName)
{
    qsizetype dot = extensionDot(fileName);
    return dot < 0 ? QString() : fileName.mid(dot);
}

QString IncludeTrailingPathDelimiter(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QString ExcludeTrailingPathDelimiter(const QString &path)
{
    QString result = path;
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

bool DirectoryExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool FileExists(const QString &path)
{
    QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}
