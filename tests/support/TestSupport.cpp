#include "support/TestSupport.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << "QByteArray(" << bytes.size() << " bytes)";
}

namespace testing_support
{

Sandbox::Sandbox() : dir_(QDir::tempPath() + QStringLiteral("/zaf-test-XXXXXX")) {}

QString Sandbox::write(const QString &name, const QByteArray &bytes) const
{
    QString path = file(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(bytes);
    return path;
}

bool folderIsWatched(const QString &folder)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    const QByteArray inode = "ino:" + QByteArray::number(qulonglong(info.st_ino), 16) + " ";
    const QDir fds(QStringLiteral("/proc/self/fdinfo"));
    for (const QString &fd : fds.entryList(QDir::Files)) {
        QFile fdinfo(fds.filePath(fd));
        if (fdinfo.open(QIODevice::ReadOnly) && fdinfo.readAll().contains(inode))
            return true;
    }
    return false;
}

QByteArray readFile(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QString corpusPath(const QString &relative)
{
    return QStringLiteral(ZAF_CORPUS_DIR "/") + relative;
}

bool corpusAvailable()
{
    return QFileInfo(QStringLiteral(ZAF_CORPUS_DIR)).isDir();
}

} // namespace testing_support
