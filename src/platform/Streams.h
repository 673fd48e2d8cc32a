#pragma once

// Byte streams in the manner of the class library: a position, a size, reads that say how much
// they got, and ReadBuffer/WriteBuffer that raise EReadError/EWriteError when they fall short.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QString>

#include "platform/Exceptions.h"

// Opens an existing regular file for reading, never waiting: a FIFO or a device is opened
// without blocking, seen to be no regular file and closed again. The descriptor (close-on-exec,
// blocking reads), or -1 for anything that is not a regular file or cannot be opened.
int OpenRegularFile(const char *nativePath);

class TStream
{
  public:
    virtual ~TStream() = default;

    virtual std::size_t Read(void *buffer, std::size_t count) = 0;
    virtual std::size_t Write(const void *buffer, std::size_t count) = 0;
    virtual std::uint64_t Size() const = 0;
    virtual std::uint64_t Position() const = 0;
    virtual void SetPosition(std::uint64_t position) = 0;

    std::uint64_t Remaining() const { return Size() - (Position() < Size() ? Position() : Size()); }
    void ReadBuffer(void *buffer, std::size_t count);
    void WriteBuffer(const void *buffer, std::size_t count);
    // Writes the blocks one after another, as WriteBuffer of each would; a file stream may hand
    // many to the system in one call.
    struct Block {
        const void *data;
        std::size_t size;
    };
    virtual void WriteBlocks(const Block *blocks, std::size_t count);
    // Copies count bytes from source's position (all of it from position 0 when count is 0).
    std::uint64_t CopyFrom(TStream &source, std::uint64_t count);
};

// A stream over memory. It owns a growable buffer, or it wraps memory that someone else owns
// (read-only, no copy).
class TMemoryStream : public TStream
{
  public:
    TMemoryStream() = default;
    TMemoryStream(const void *data, std::size_t size); // wraps, does not copy

    std::size_t Read(void *buffer, std::size_t count) override;
    std::size_t Write(const void *buffer, std::size_t count) override;
    std::uint64_t Size() const override { return size_; }
    std::uint64_t Position() const override { return position_; }
    void SetPosition(std::uint64_t position) override { position_ = position; }

    const std::uint8_t *Memory() const { return data_; }
    std::uint8_t *MutableMemory(); // raises EWriteError on wrapped memory
    void SetSize(std::size_t size);
    void Clear();
    void LoadFromFile(const QString &path); // raises EFOpenError / EReadError
    void SaveToFile(const QString &path) const;

  private:
    std::vector<std::uint8_t> owned_;
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t position_ = 0;
    bool wrapped_ = false;
};

// A stream over a file. Opening raises EFOpenError ("%s を開けません"), creating EFCreateError.
class TFileStream : public TStream
{
  public:
    enum class Mode { OpenRead, Create };
    TFileStream(const QString &path, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    std::size_t Read(void *buffer, std::size_t count) override;
    std::size_t Write(const void *buffer, std::size_t count) override;
    std::uint64_t Size() const override;
    std::uint64_t Position() const override;
    void SetPosition(std::uint64_t position) override;
    const QString &FileName() const { return path_; }
    // The open file descriptor, for scattered reads straight into their destination.
    int Handle() const { return fd_; }

  private:
    QString path_;
    int fd_ = -1;
};
