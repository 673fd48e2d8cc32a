#include "watch/Watch.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>

#include "platform/Application.h"
#include "platform/FileNames.h"
#include "platform/Paths.h"
#include "platform/Timer.h"

namespace watch_detail
{

// The hidden receiver of the workers' queued calls. It lives on the UI thread and knows its
// watcher only there; workers keep it alive while they may still post to it, and it is deleted
// through the UI thread's event loop once nobody refers to it.
class WatchReceiver : public QObject
{
  public:
    TDirectoryWatcher *watcher = nullptr; // read and written on the UI thread only

    void deliver()
    {
        if (watcher)
            watcher->notificationArrived();
    }
};

} // namespace watch_detail

using watch_detail::WatchReceiver;

namespace
{

// Names, sizes, attributes and write times of the folder's own entries, and the folder itself
// going away. inotify never reaches into subfolders.
constexpr uint32_t WatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t FolderGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

struct DrainResult {
    bool changed = false;
    bool folderGone = false;
};

// Reads every queued inotify event; the descriptor is non-blocking.
DrainResult drainEvents(int notify)
{
    DrainResult result;
    alignas(inotify_event) std::array<char, 8192> buffer;
    for (;;) {
        ssize_t length = read(notify, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return result;
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(length)) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + offset);
            std::size_t size = sizeof(inotify_event) + event->len;
            if (offset + size > static_cast<std::size_t>(length))
                break;
            result.changed = true;
            if (event->mask & FolderGoneEvents)
                result.folderGone = true;
            offset += size;
        }
    }
}

void lowerOwnPriority()
{
    pthread_setname_np(pthread_self(), TWatchThread::ThreadName);
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

} // namespace

TArmedWatch::TArmedWatch(QString directory) : directory_(std::move(directory))
{
    notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QByteArray path = FileNameBytes(directory_);
    watching_ = notify_ >= 0 &&
                inotify_add_watch(notify_, path.constData(), WatchedEvents | IN_ONLYDIR) >= 0;
}

TArmedWatch::~TArmedWatch()
{
    if (notify_ >= 0)
        close(notify_);
}

TWatchThread::TWatchThread(std::shared_ptr<WatchReceiver> receiver, QString directory)
    : receiver_(std::move(receiver)), stopEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      directory_(std::move(directory))
{
    // The watch is added here, on the caller's thread, so that a change made right after the
    // folder was set is seen even when the idle-priority worker starts running only later.
    TArmedWatch armed(directory_);
    std::swap(notify_, armed.notify_);
    watching_ = armed.watching_;
}

TWatchThread::TWatchThread(std::shared_ptr<WatchReceiver> receiver, TArmedWatch &armed)
    : receiver_(std::move(receiver)), stopEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      directory_(armed.directory_)
{
    std::swap(notify_, armed.notify_);
    watching_ = armed.watching_;
}

TWatchThread::~TWatchThread()
{
    if (stopEvent_ >= 0)
        close(stopEvent_);
    if (notify_ >= 0)
        close(notify_);
}

void TWatchThread::Start()
{
    if (stopEvent_ < 0)
        return;
    try {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error &) {
        // Out of threads: the folder is simply not watched, as a folder that cannot be watched.
    }
}

void TWatchThread::Stop()
{
    if (stopEvent_ < 0)
        return;
    uint64_t one = 1;
    while (write(stopEvent_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TWatchThread::run()
{
    lowerOwnPriority();
    // A folder that is missing or not a folder gives no watch: the worker then waits for its stop
    // event alone (poll ignores a negative descriptor), so it neither reports nor spins.
    std::array<pollfd, 2> waits{{{stopEvent_, POLLIN, 0}, {watching_ ? notify_ : -1, POLLIN, 0}}};
    for (;;) {
        int ready = poll(waits.data(), waits.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (waits[0].revents != 0)
            break;
        if (waits[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        if (waits[1].revents & POLLIN) {
            DrainResult drained = drainEvents(notify_);
            if (drained.changed)
                postChange();
            // The folder was deleted, renamed or unmounted: this watch has nothing left to report.
            if (drained.folderGone)
                break;
        }
    }
}

void TWatchThread::postChange()
{
    WatchReceiver *receiver = receiver_.get();
    QMetaObject::invokeMethod(
        receiver, [receiver] { receiver->deliver(); }, Qt::QueuedConnection);
}

TDirectoryWatcher::TDirectoryWatcher(QObject *owner)
    : QObject(owner),
      // deleteLater is safe from any thread, and the last holder may be a worker.
      receiver_(new WatchReceiver, [](WatchReceiver *receiver) { receiver->deleteLater(); }),
      delayTimer_(new TTimer(this))
{
    receiver_->watcher = this;
    delayTimer_->SetEnabled(false);
    delayTimer_->SetInterval(1000);
    delayTimer_->OnTimer = [this] { delayTimerTick(); };
    directory_ = IncludeTrailingPathDelimiter(ExeDir());
    startWorker();
}

TDirectoryWatcher::~TDirectoryWatcher()
{
    receiver_->watcher = nullptr;
    delayTimer_->SetEnabled(false);
    stopWorker();
}

void TDirectoryWatcher::SetDirectory(const QString &directory)
{
    SetDirectory(directory, nullptr);
}

void TDirectoryWatcher::SetDirectory(const QString &directory, std::unique_ptr<TArmedWatch> armed)
{
    if (directory == directory_)
        return;
    directory_ = directory;
    stopWorker();
    startWorker(armed && armed->Directory() == directory ? std::move(armed) : nullptr);
}

int TDirectoryWatcher::DelayTime() const
{
    return delayTimer_->Interval();
}

void TDirectoryWatcher::SetDelayTime(int milliseconds)
{
    delayTimer_->SetInterval(milliseconds);
}

bool TDirectoryWatcher::ChangePending() const
{
    return delayTimer_->Enabled();
}

void TDirectoryWatcher::Change()
{
    if (OnChange)
        OnChange(this, directory_);
}

void TDirectoryWatcher::startWorker(std::unique_ptr<TArmedWatch> armed)
{
    if (directory_.isEmpty())
        return;
    thread_ = armed ? std::make_shared<TWatchThread>(receiver_, *armed)
                    : std::make_shared<TWatchThread>(receiver_, directory_);
    thread_->Start();
}

void TDirectoryWatcher::stopWorker()
{
    if (!thread_)
        return;
    thread_->Stop();
    thread_.reset();
}

void TDirectoryWatcher::notificationArrived()
{
    if (delay_) {
        delayTimer_->SetEnabled(false);
        delayTimer_->SetEnabled(true);
    } else {
        Guard([this] { Change(); });
    }
}

void TDirectoryWatcher::delayTimerTick()
{
    // Off before the handler runs: a handler that fails (its error box runs a nested loop) or that
    // takes long must not see the same burst fire again, and a change that arrives while it runs
    // starts a new quiet time instead of being switched off with this one.
    delayTimer_->SetEnabled(false);
    Change();
}
