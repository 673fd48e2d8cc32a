#include "platform/LeasedFile.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace
{

// The thread the kernel tells of lease breaks: SIGIO, directed at it alone and blocked there, is
// taken with sigwaitinfo. At every notice each leased file reads its bytes into memory and gives
// its lease up, so a writer waits only for those reads.
class LeaseKeeper
{
  public:
    // The keeper's thread id, starting the thread on first use; 0 when it cannot run.
    pid_t Thread()
    {
        std::unique_lock lock(mutex_);
        if (!started_) {
            started_ = true;
            try {
                std::thread(&LeaseKeeper::Run, this).detach();
                ready_.wait(lock, [this] { return tid_ != 0 || failed_; });
            } catch (const std::system_error &) {
                failed_ = true;
            }
        }
        return failed_ ? 0 : tid_;
    }

    void Add(TLeasedFile *file)
    {
        std::lock_guard lock(mutex_);
        files_.push_back(file);
    }

    void Remove(TLeasedFile *file)
    {
        std::lock_guard lock(mutex_);
        files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
    }

  private:
    void Run()
    {
        sigset_t notices;
        sigemptyset(&notices);
        sigaddset(&notices, SIGIO);
        const bool blocked = pthread_sigmask(SIG_BLOCK, &notices, nullptr) == 0;
        {
            std::lock_guard lock(mutex_);
            if (blocked)
                tid_ = ::gettid();
            else
                failed_ = true;
        }
        ready_.notify_all();
        if (!blocked)
            return;
        for (;;) {
            siginfo_t info{};
            if (::sigwaitinfo(&notices, &info) < 0)
                continue;
            std::lock_guard lock(mutex_);
            for (TLeasedFile *file : files_)
                file->KeepCopy();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool failed_ = false;
    pid_t tid_ = 0;
    std::vector<TLeasedFile *> files_;
};

bool SameContentStamp(const struct stat &before, const struct stat &after)
{
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

LeaseKeeper &Keeper()
{
    // Never destroyed: its thread runs until the program ends.
    static LeaseKeeper *keeper = new LeaseKeeper;
    return *keeper;
}

} // namespace

void TLeasedFile::StartKeeper()
{
    Keeper().Thread();
}

std::shared_ptr<TLeasedFile> TLeasedFile::Take(int fd)
{
    struct stat info {
    };
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    const pid_t keeper = Keeper().Thread();
    if (keeper == 0)
        return nullptr;
    // A descriptor of our own on the same open file, so that the lease outlives the caller's.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    const f_owner_ex owner{F_OWNER_TID, keeper};
    if (::fcntl(own, F_SETOWN_EX, &owner) != 0 || ::fcntl(own, F_SETSIG, SIGIO) != 0) {
        ::close(own);
        return nullptr;
    }
    std::shared_ptr<TLeasedFile> file(new TLeasedFile(own, info));
    // Known to the keeper before the lease exists, so that no notice can find it missing.
    Keeper().Add(file.get());
    if (::fcntl(own, F_SETLEASE, F_RDLCK) != 0)
        return nullptr; // the destructor closes the descriptor
    // The size and time again, now that no writer can come unnoticed.
    struct stat leased {
    };
    if (::fstat(own, &leased) != 0 || !SameContentStamp(info, leased))
        return nullptr;
    return file;
}

TLeasedFile::TLeasedFile(int fd, const struct stat &info)
    : fd_(fd), size_(std::uint64_t(info.st_size)), leased_(info)
{
}

TLeasedFile::~TLeasedFile()
{
    Keeper().Remove(this);
    if (fd_ >= 0) {
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
    }
}

QByteArray TLeasedFile::ReadLocked() const
{
    if (size_ > std::uint64_t(std::numeric_limits<qsizetype>::max()))
        throw EReadError(QStringLiteral("元の画像ファイルを読み直せません"));
    QByteArray bytes(qsizetype(size_), Qt::Uninitialized);
    std::uint64_t done = 0;
    while (done < size_) {
        const ssize_t got =
            ::pread(fd_, bytes.data() + done, std::size_t(size_ - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw EReadError(QStringLiteral("元の画像ファイルを読み直せません"));
        done += std::uint64_t(got);
    }
    // The kernel lets a writer go on by itself when a lease is not given up in time (the program
    // stopped for long): the file may then hold other bytes than those it held when leased.
    struct stat now {
    };
    if (::fstat(fd_, &now) != 0 || !SameContentStamp(leased_, now))
        throw EReadError(QStringLiteral("元の画像ファイルが変わったため読み直せません"));
    return bytes;
}

QByteArray TLeasedFile::Bytes() const
{
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        return ReadLocked();
    if (copyFailed_)
        throw EReadError(QStringLiteral("元の画像ファイルを読み直せません"));
    return copy_;
}

void TLeasedFile::KeepCopy()
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    try {
        copy_ = ReadLocked();
    } catch (...) {
        copyFailed_ = true;
    }
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
}
