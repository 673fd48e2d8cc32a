#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace
{

mode_t ModeForNewFile()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

QString ReasonOf(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("ディスクに空きがありません");
    case EDQUOT:
        return QStringLiteral("ディスクの使用量が上限に達しました");
    case EIO:
        return QStringLiteral("入出力エラーです");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎます");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The file that a write must replace: the target of a symbolic link, so that the link survives.
QString ReplacementTarget(const QString &path)
{
    QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

QString FolderOf(const QString &path)
{
    qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

TAtomicFileStream::TAtomicFileStream(const QString &path) : path_(path)
{
    const QString target = ReplacementTarget(path);
    target_ = QFile::encodeName(target);
    const QString folder = FolderOf(target);
    const QString name = target.mid(target.lastIndexOf(u'/') + 1);
    auto cannotCreate = [&] {
        return EFCreateError(FormatMessage(QStringLiteral("ファイル %s を作成できません"), {path}));
    };

    struct stat existing {
    };
    if (::stat(target_.constData(), &existing) == 0) {
        // What could not be opened for writing in place is not replaced either.
        if (!S_ISREG(existing.st_mode) || ::access(target_.constData(), W_OK) != 0)
            throw cannotCreate();
        mode_ = existing.st_mode & 07777;
    } else {
        mode_ = ModeForNewFile();
    }
    temporary_ = QFile::encodeName(folder + u'/' + u'.' + name + QStringLiteral(".XXXXXX"));
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw cannotCreate();
}

TAtomicFileStream::~TAtomicFileStream()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.constData());
    }
}

void TAtomicFileStream::Fail(int error) const
{
    throw EWriteError(FormatMessage(QStringLiteral("ファイル %s に書き込めません（%s）"),
                                    {path_, ReasonOf(error)}));
}

std::size_t TAtomicFileStream::Write(const void *buffer, std::size_t count)
{
    if (fd_ < 0)
        Fail(EBADF);
    std::size_t done = 0;
    const auto *bytes = static_cast<const char *>(buffer);
    while (done < count) {
        ssize_t put = ::pwrite(fd_, bytes + done, count - done, off_t(position_ + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            Fail(errno);
        if (put == 0)
            Fail(ENOSPC);
        done += std::size_t(put);
    }
    position_ += done;
    if (position_ > size_)
        size_ = position_;
    return done;
}

void TAtomicFileStream::WriteBlocks(const Block *blocks, std::size_t count)
{
    if (fd_ < 0)
        Fail(EBADF);
    std::vector<iovec> parts;
    std::size_t next = 0;
    while (next < count) {
        parts.clear();
        std::size_t wanted = 0;
        for (; next < count && parts.size() < IOV_MAX; ++next) {
            parts.push_back({const_cast<void *>(blocks[next].data), blocks[next].size});
            wanted += blocks[next].size;
        }
        // A short write goes on from where it stopped.
        std::size_t first = 0;
        while (wanted > 0) {
            ssize_t put =
                ::pwritev(fd_, parts.data() + first, int(parts.size() - first), off_t(position_));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                Fail(errno);
            if (put == 0)
                Fail(ENOSPC);
            std::size_t done = std::size_t(put);
            position_ += done;
            wanted -= done;
            while (done > 0 && done >= parts[first].iov_len)
                done -= parts[first++].iov_len;
            if (done > 0) {
                parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + done;
                parts[first].iov_len -= done;
            }
        }
        if (position_ > size_)
            size_ = position_;
    }
}

std::size_t TAtomicFileStream::Read(void *, std::size_t)
{
    return 0;
}

void TAtomicFileStream::SetPosition(std::uint64_t position)
{
    position_ = position;
}

void TAtomicFileStream::Commit()
{
    if (fd_ < 0)
        Fail(EBADF);
    if (::fchmod(fd_, mode_t(mode_)) != 0 || ::fsync(fd_) != 0)
        Fail(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temporary_.constData(), target_.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary_.constData());
        Fail(error);
    }
    // The new name itself reaches the disk with the folder.
    const QByteArray folder = QFile::encodeName(FolderOf(QFile::decodeName(target_)));
    int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}
