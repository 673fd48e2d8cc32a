#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/FileNames.h"

int OpenRegularFile(const char *nativePath)
{
    const int fd = ::open(nativePath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {
    };
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void TStream::ReadBuffer(void *buffer, std::size_t count)
{
    if (Read(buffer, count) != count)
        throw EReadError(QStringLiteral("ストリームの読み込みエラーです"));
}

void TStream::WriteBuffer(const void *buffer, std::size_t count)
{
    if (Write(buffer, count) != count)
        throw EWriteError(QStringLiteral("ストリームの書き込みエラーです"));
}

void TStream::WriteBlocks(const Block *blocks, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        WriteBuffer(blocks[i].data, blocks[i].size);
}

std::uint64_t TStream::CopyFrom(TStream &source, std::uint64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(count, 1 << 20));
    std::uint64_t left = count;
    while (left > 0) {
        std::size_t part = std::min<std::uint64_t>(left, chunk.size());
        source.ReadBuffer(chunk.data(), part);
        WriteBuffer(chunk.data(), part);
        left -= part;
    }
    return count;
}

TMemoryStream::TMemoryStream(const void *data, std::size_t size)
    : data_(static_cast<const std::uint8_t *>(data)), size_(size), wrapped_(true)
{
}

std::size_t TMemoryStream::Read(void *buffer, std::size_t count)
{
    if (position_ >= size_)
        return 0;
    std::size_t got = std::min<std::uint64_t>(count, size_ - position_);
    if (got > 0)
        std::memcpy(buffer, data_ + position_, got);
    position_ += got;
    return got;
}

std::size_t TMemoryStream::Write(const void *buffer, std::size_t count)
{
    if (wrapped_)
        throw EWriteError(QStringLiteral("読み取り専用のストリームには書き込めません"));
    std::uint64_t end = position_ + count;
    if (end > owned_.size()) {
        if (end > owned_.capacity())
            owned_.reserve(std::max<std::uint64_t>(end, owned_.capacity() * 2));
        owned_.resize(end);
    }
    if (count > 0)
        std::memcpy(owned_.data() + position_, buffer, count);
    position_ = end;
    size_ = std::max<std::uint64_t>(size_, end);
    data_ = owned_.data();
    return count;
}

std::uint8_t *TMemoryStream::MutableMemory()
{
    if (wrapped_)
        throw EWriteError(QStringLiteral("読み取り専用のストリームには書き込めません"));
    return owned_.data();
}

void TMemoryStream::SetSize(std::size_t size)
{
    if (wrapped_)
        throw EWriteError(QStringLiteral("読み取り専用のストリームには書き込めません"));
    owned_.resize(size);
    size_ = size;
    data_ = owned_.data();
    position_ = std::min<std::uint64_t>(position_, size_);
}

void TMemoryStream::Clear()
{
    owned_.clear();
    owned_.shrink_to_fit();
    data_ = nullptr;
    size_ = 0;
    position_ = 0;
    wrapped_ = false;
}

void TMemoryStream::LoadFromFile(const QString &path)
{
    TFileStream file(path, TFileStream::Mode::OpenRead);
    Clear();
    std::uint64_t size = file.Size();
    SetSize(size);
    file.ReadBuffer(owned_.data(), size);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const QString &path) const
{
    TFileStream file(path, TFileStream::Mode::Create);
    file.WriteBuffer(data_, size_);
}

TFileStream::TFileStream(const QString &path, Mode mode) : path_(path)
{
    QByteArray native = FileNameBytes(path);
    if (mode == Mode::OpenRead) {
        fd_ = OpenRegularFile(native.constData());
        if (fd_ < 0)
            throw EFOpenError(FormatMessage(QStringLiteral("ファイル %s を開けません"), {path}));
    } else {
        fd_ = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw EFCreateError(
                FormatMessage(QStringLiteral("ファイル %s を作成できません"), {path}));
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t TFileStream::Read(void *buffer, std::size_t count)
{
    std::size_t done = 0;
    auto *bytes = static_cast<char *>(buffer);
    while (done < count) {
        ssize_t got = ::read(fd_, bytes + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

std::size_t TFileStream::Write(const void *buffer, std::size_t count)
{
    std::size_t done = 0;
    auto *bytes = static_cast<const char *>(buffer);
    while (done < count) {
        ssize_t put = ::write(fd_, bytes + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += std::size_t(put);
    }
    return done;
}

std::uint64_t TFileStream::Size() const
{
    struct stat info {
    };
    return ::fstat(fd_, &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

std::uint64_t TFileStream::Position() const
{
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? 0 : std::uint64_t(at);
}

void TFileStream::SetPosition(std::uint64_t position)
{
    ::lseek(fd_, off_t(position), SEEK_SET);
}
