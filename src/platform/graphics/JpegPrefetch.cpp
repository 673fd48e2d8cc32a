#include "platform/graphics/JpegPrefetch.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/FileNames.h"
#include "platform/Streams.h"
#include "platform/graphics/JpegDecode.h"
#include "platform/graphics/SmoothShrink.h"

namespace
{

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;
};

FileIdentity IdentityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, std::int64_t(info.st_mtim.tv_sec),
            info.st_mtim.tv_nsec};
}

class FileDescriptor
{
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

bool ReadWhole(int fd, QByteArray &bytes)
{
    std::size_t done = 0;
    const std::size_t size = std::size_t(bytes.size());
    while (done < size) {
        ssize_t got = ::read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

struct Prefetch {
    QString path;          // as given, cleaned
    QByteArray nativePath; // encoded on the starting thread
    JpegPrefetch::TPriority priority = JpegPrefetch::TPriority::Normal;
    JpegPrefetch::TDisplaySize displaySize;
    std::atomic<bool> stop{false};     // set when the picture is no longer wanted
    std::atomic<bool> wanted{false};   // set when the picture is waited for: no scaled copy then
    std::atomic<bool> finished{false}; // set by the worker as it ends
    // Guards the worker's scheduling policy: an idle worker that is waited for is raised to the
    // normal policy, and must not lower itself after that.
    std::mutex policy;
    bool waitedFor = false;
    std::thread worker;
    // Written by the worker, read only after it has been joined.
    std::optional<JpegPrefetch::Picture> picture;
    FileIdentity identity;
};

struct Stopped {
};

// Reads and decodes the file, and scales the picture when asked to; anything that goes wrong
// leaves no picture. At idle priority the threads of the band decoder inherit the policy.
void ReadAndDecode(Prefetch *prefetch) noexcept
{
    if (prefetch->priority == JpegPrefetch::TPriority::Idle) {
        std::lock_guard lock(prefetch->policy);
        sched_param none{};
        if (!prefetch->waitedFor)
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    }
    try {
        FileDescriptor file(OpenRegularFile(prefetch->nativePath.constData()));
        struct stat before {
        };
        if (file.Get() < 0 || ::fstat(file.Get(), &before) != 0 || !S_ISREG(before.st_mode) ||
            before.st_size <= 0 || before.st_size > std::numeric_limits<qsizetype>::max())
            return;
        std::shared_ptr<TLeasedFile> source = TLeasedFile::Take(file.Get());
        QByteArray bytes(qsizetype(before.st_size), Qt::Uninitialized);
        struct stat after {
        };
        if (!ReadWhole(file.Get(), bytes) || ::fstat(file.Get(), &after) != 0 ||
            !(IdentityOf(before) == IdentityOf(after)))
            return;
        const TJpegRowsEvent stopWhenUnwanted = [prefetch](const TBitmap &, int) {
            if (prefetch->stop.load(std::memory_order_relaxed))
                throw Stopped{};
        };
        std::unique_ptr<TBitmap> bitmap =
            DecodeJpegInBands(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                              std::size_t(bytes.size()), stopWhenUnwanted, false);
        if (!bitmap)
            return;
        if (source) {
            // Read again from the leased file when saved. The bytes may have come from a
            // thread's heap rather than a mapping of their own; their pages go back at once.
            bytes = QByteArray();
            ::malloc_trim(0);
        }
        QImage scaled;
        if (prefetch->displaySize) {
            const QSize picture(bitmap->Width(), bitmap->Height());
            const QSize shown = prefetch->displaySize(picture);
            if (!shown.isEmpty() && shown != picture)
                scaled = SmoothScaledUnlessStopped(*bitmap, shown, [prefetch] {
                    return prefetch->stop.load(std::memory_order_relaxed) ||
                           prefetch->wanted.load(std::memory_order_relaxed);
                });
        }
        prefetch->identity = IdentityOf(before);
        prefetch->picture = JpegPrefetch::Picture{std::move(bitmap), std::move(bytes),
                                                  std::move(scaled), std::move(source)};
    } catch (...) {
    }
}

// The worker. It shares the prefetch, which it may outlive in the slot when it is left to end
// on its own.
void Run(std::shared_ptr<Prefetch> prefetch) noexcept
{
    ReadAndDecode(prefetch.get());
    prefetch->finished.store(true, std::memory_order_release);
}

// The one prefetch; the worker is joined before the program's statics go.
class PrefetchSlot
{
  public:
    ~PrefetchSlot()
    {
        std::lock_guard lock(mutex_);
        StopLocked(false);
        current_.reset();
    }

    void Start(const QString &path, JpegPrefetch::TPriority priority,
               JpegPrefetch::TDisplaySize displaySize)
    {
        auto prefetch = std::make_shared<Prefetch>();
        prefetch->path = QDir::cleanPath(path);
        prefetch->nativePath = FileNameBytes(prefetch->path);
        prefetch->priority = priority;
        prefetch->displaySize = std::move(displaySize);
        // Started here rather than from an idle worker, whose scheduling it would inherit.
        TLeasedFile::StartKeeper();
        std::lock_guard lock(mutex_);
        if (current_ && current_->path == prefetch->path)
            return;
        StopLocked(true);
        current_.reset();
        try {
            prefetch->worker = std::thread(Run, prefetch);
        } catch (const std::system_error &) {
            return; // no thread: the picture is decoded when it is loaded
        }
        current_ = std::move(prefetch);
    }

    // The prefetch, finished, when it was for cleanPath; any other is stopped and dropped. Null
    // too when a busy idle worker had to be left (JoinLocked).
    std::shared_ptr<Prefetch> TakeFinished(const QString &cleanPath)
    {
        std::lock_guard lock(mutex_);
        if (current_ && current_->path != cleanPath)
            StopLocked(true);
        const bool joined = JoinLocked(true);
        std::shared_ptr<Prefetch> taken = std::move(current_);
        if (!joined || (taken && taken->path != cleanPath))
            taken.reset();
        return taken;
    }

    QString PendingPath()
    {
        std::lock_guard lock(mutex_);
        return current_ ? current_->path : QString();
    }

    bool Finished()
    {
        std::lock_guard lock(mutex_);
        return !current_ || current_->finished.load(std::memory_order_acquire);
    }

    QImage ReadyScaledCopy(const QString &cleanPath)
    {
        std::lock_guard lock(mutex_);
        // Once finished, the worker no longer touches the picture.
        if (!current_ || current_->path != cleanPath ||
            !current_->finished.load(std::memory_order_acquire) || !current_->picture)
            return {};
        return current_->picture->scaled;
    }

    void Drop()
    {
        std::lock_guard lock(mutex_);
        StopLocked(true);
        current_.reset();
    }

  private:
    void StopLocked(bool mayLeave)
    {
        if (!current_)
            return;
        current_->stop.store(true, std::memory_order_relaxed);
        JoinLocked(mayLeave);
    }

    // Waits for the worker, raising an idle one (and, through it, the band decoder's threads)
    // to the normal policy first: on a busy machine an idle thread may not run for seconds.
    // Without the privilege to raise it (only root, or a raised RLIMIT_NICE, may leave the idle
    // policy), a worker still busy is told to stop and, when mayLeave, left to end on its own
    // rather than waited for: false then, and the caller decodes the picture itself.
    bool JoinLocked(bool mayLeave)
    {
        if (!current_ || !current_->worker.joinable())
            return true;
        current_->wanted.store(true, std::memory_order_relaxed);
        if (current_->priority == JpegPrefetch::TPriority::Idle) {
            std::lock_guard lock(current_->policy);
            current_->waitedFor = true;
            sched_param none{};
            const bool raised =
                pthread_setschedparam(current_->worker.native_handle(), SCHED_OTHER, &none) == 0;
            if (!raised && mayLeave && !current_->finished.load(std::memory_order_acquire)) {
                current_->stop.store(true, std::memory_order_relaxed);
                current_->worker.detach();
                return false;
            }
        }
        current_->worker.join();
        return true;
    }

    std::mutex mutex_;
    std::shared_ptr<Prefetch> current_;
};

PrefetchSlot &Slot()
{
    static PrefetchSlot slot;
    return slot;
}

} // namespace

namespace JpegPrefetch
{

bool IsJpegPath(const QString &path)
{
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

void Start(const QString &path, TPriority priority, TDisplaySize displaySize)
{
    if (!IsJpegPath(path)) {
        Discard();
        return;
    }
    Slot().Start(path, priority, std::move(displaySize));
}

QString PendingPath()
{
    return Slot().PendingPath();
}

bool Finished()
{
    return Slot().Finished();
}

QImage ReadyScaledCopy(const QString &path)
{
    return Slot().ReadyScaledCopy(QDir::cleanPath(path));
}

std::optional<Picture> Take(const QString &path)
{
    std::shared_ptr<Prefetch> prefetch = Slot().TakeFinished(QDir::cleanPath(path));
    if (!prefetch || !prefetch->picture)
        return std::nullopt;
    struct stat now {
    };
    if (::stat(prefetch->nativePath.constData(), &now) != 0 ||
        !(IdentityOf(now) == prefetch->identity))
        return std::nullopt;
    return std::move(prefetch->picture);
}

void Discard()
{
    Slot().Drop();
}

} // namespace JpegPrefetch
