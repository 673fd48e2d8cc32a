#pragma once

// A file kept open under a read lease, so that the bytes it held when they were read can be read
// again later instead of being kept in memory. Before anyone opens the file for writing or
// truncates it, the kernel tells a thread of ours, which reads the bytes into memory and only then
// lets the writer go on; a deleted, renamed or replaced file stays readable through the open
// descriptor. Where no lease can be had (the file is open for writing somewhere, the file system
// grants none, the file is another user's), the caller keeps the bytes itself.

#include <cstdint>
#include <memory>
#include <mutex>

#include <sys/stat.h>

#include <QByteArray>

class TLeasedFile
{
  public:
    // Takes a read lease on the file open for reading at fd (a regular file; fd stays the
    // caller's), before its bytes are read. Null when no lease can be had.
    static std::shared_ptr<TLeasedFile> Take(int fd);

    // Starts the thread that answers the kernel's notices, if it is not running yet. It inherits
    // the scheduling of the thread that starts it, so a thread of normal priority should (Take
    // starts it otherwise).
    static void StartKeeper();

    ~TLeasedFile();
    TLeasedFile(const TLeasedFile &) = delete;
    TLeasedFile &operator=(const TLeasedFile &) = delete;

    // The file's bytes as they were when the lease was taken: read again from the file, or the
    // copy made when a writer came. Raises EReadError when they cannot be read.
    QByteArray Bytes() const;

    // Reads the bytes into memory and gives the lease and the file up (a writer is waiting).
    void KeepCopy();

  private:
    TLeasedFile(int fd, const struct stat &info);
    QByteArray ReadLocked() const;

    mutable std::mutex mutex_;
    int fd_ = -1; // -1 once the copy is kept
    std::uint64_t size_ = 0;
    struct stat leased_ {
    }; // size and modification time when the lease was taken
    QByteArray copy_;
    bool copyFailed_ = false;
};
