#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "platform/FileNames.h"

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

QString absoluteEnvironmentDir(const char *name, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(name);
    if (value.startsWith(u'/'))
        return ExcludeTrailingPathDelimiter(value);
    return QDir::homePath() + u'/' + QLatin1String(fallbackUnderHome);
}

// Whether a file can be made in dir, tried for real: access() answers for the real user id and
// ignores read-only mounts, and an unnamed temporary file leaves nothing behind.
bool canCreateFilesIn(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    const int fd = ::open(path.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return false;
    QByteArray probe = path + "/.zaf-probe-XXXXXX";
    const int named = ::mkstemp(probe.data());
    if (named < 0)
        return false;
    ::close(named);
    ::unlink(probe.constData());
    return true;
}

// A folder under /usr belongs to the system even for root, who could write it.
bool isUsersOwnFolder(const QString &dir)
{
    return !(dir + u'/').startsWith(QStringLiteral("/usr/")) && canCreateFilesIn(dir);
}

} // namespace

QString UserConfigDir()
{
    return absoluteEnvironmentDir("XDG_CONFIG_HOME", ".config");
}

QString UserDataDir()
{
    return absoluteEnvironmentDir("XDG_DATA_HOME", ".local/share");
}

QString UserCacheDir()
{
    return absoluteEnvironmentDir("XDG_CACHE_HOME", ".cache");
}

QString OwnFilePath(const QString &fileName, OwnFileKind kind)
{
    const QString besideExecutable = IncludeTrailingPathDelimiter(ExeDir()) + fileName;
    if (isUsersOwnFolder(ExeDir()))
        return besideExecutable;
    const QString userDir =
        (kind == OwnFileKind::Config ? UserConfigDir() : UserDataDir()) + QStringLiteral("/zaf");
    QDir().mkpath(userDir);
    if (!canCreateFilesIn(userDir))
        return besideExecutable;
    return userDir + u'/' + fileName;
}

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
    struct stat info {
    };
    return !path.isEmpty() && ::stat(FileNameBytes(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

bool FileExists(const QString &path)
{
    struct stat info {
    };
    return !path.isEmpty() && ::stat(FileNameBytes(path).constData(), &info) == 0 &&
           !S_ISDIR(info.st_mode);
}
