#pragma once

// Writing a whole file so that it appears complete or not at all: the bytes go to a temporary
// file beside the target, which replaces the target only after the last byte reached the disk.
// A full disk, a write error or a killed program leave an existing target as it was.

#include <cstdint>

#include <QByteArray>
#include <QString>

#include "platform/Streams.h"

class TAtomicFileStream : public TStream
{
  public:
    // Creates the temporary file. Raises EFCreateError "ファイル %s を作成できません" when the
    // folder takes no new file or the target exists and may not be written.
    explicit TAtomicFileStream(const QString &path);
    // Without Commit the temporary file is removed and the target is untouched.
    ~TAtomicFileStream() override;
    TAtomicFileStream(const TAtomicFileStream &) = delete;
    TAtomicFileStream &operator=(const TAtomicFileStream &) = delete;

    // Raises EWriteError naming the file and the reason when the bytes cannot all be written.
    std::size_t Write(const void *buffer, std::size_t count) override;
    // Hands up to a thousand blocks to the system at a time.
    void WriteBlocks(const Block *blocks, std::size_t count) override;
    // Reading is not offered: it returns nothing.
    std::size_t Read(void *buffer, std::size_t count) override;
    std::uint64_t Size() const override { return size_; }
    std::uint64_t Position() const override { return position_; }
    void SetPosition(std::uint64_t position) override;

    // Flushes the bytes to the disk and puts the file in the target's place, keeping the
    // permissions of a file it replaces. Raises EWriteError; the target then stays as it was.
    void Commit();

    const QString &FileName() const { return path_; }

  private:
    [[noreturn]] void Fail(int error) const;

    QString path_;      // as the caller named it
    QByteArray target_; // the file replaced: a symbolic link's target, so that the link stays
    QByteArray temporary_;
    int fd_ = -1;
    unsigned mode_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};
