#pragma once

// The folder watcher: a worker thread per watched folder sleeps on inotify and makes a queued call
// to a hidden receiver on the UI thread; the watcher turns a burst of such calls into one change
// event after a quiet time.

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

class TDirectoryWatcher;
class TTimer;

using TDirectoryChangeEvent =
    std::function<void(TDirectoryWatcher *sender, const QString &directory)>;

namespace watch_detail
{
class WatchReceiver;
}

// A watch of one folder armed ahead of its watcher, on any thread: the changes made in the folder
// from then on are kept until a watcher takes it (TDirectoryWatcher::SetDirectory) and reported
// then. Arming walks the folder's cached entries, which takes a while in a folder of many files.
class TArmedWatch
{
  public:
    explicit TArmedWatch(QString directory);
    ~TArmedWatch();
    TArmedWatch(const TArmedWatch &) = delete;
    TArmedWatch &operator=(const TArmedWatch &) = delete;

    const QString &Directory() const { return directory_; }

  private:
    friend class TWatchThread;
    QString directory_;
    int notify_ = -1;
    bool watching_ = false;
};

// One watch of one folder. Start() runs the worker on a detached thread; Stop() tells it to end and
// does not wait. Whoever lets go last (the watcher or the worker) frees the object and its stop
// event, so the event is never closed while the worker may still wait on it.
class TWatchThread : public std::enable_shared_from_this<TWatchThread>
{
  public:
    // The name every worker thread carries (visible in /proc/self/task/*/comm).
    static constexpr const char *ThreadName = "zaf-watch";

    TWatchThread(std::shared_ptr<watch_detail::WatchReceiver> receiver, QString directory);
    // Takes over a watch armed ahead.
    TWatchThread(std::shared_ptr<watch_detail::WatchReceiver> receiver, TArmedWatch &armed);
    ~TWatchThread();
    TWatchThread(const TWatchThread &) = delete;
    TWatchThread &operator=(const TWatchThread &) = delete;

    const QString &Directory() const { return directory_; }
    void Start();
    void Stop();

  private:
    std::shared_ptr<watch_detail::WatchReceiver> receiver_;
    int stopEvent_ = -1; // an eventfd; readable once Stop() has run
    int notify_ = -1;    // the inotify instance, watching the folder when watching_ is set
    bool watching_ = false;
    QString directory_;

    void run();
    void postChange();
};

class TDirectoryWatcher : public QObject
{
  public:
    // Starts watching the executable's folder at once, as the component does when it is created.
    explicit TDirectoryWatcher(QObject *owner = nullptr);
    // Stops the worker without waiting for it; a burst being collected fires nothing.
    ~TDirectoryWatcher() override;

    QString Directory() const { return directory_; }
    // Restarts the watching when the folder differs from the current one. The texts are compared
    // exactly, as the file system compares names, so a trailing "/" names another folder. An empty
    // folder stops watching.
    void SetDirectory(const QString &directory);
    // The same, taking over the watch armed ahead when it is of that folder (the changes made
    // since it was armed are then reported too); otherwise it is dropped.
    void SetDirectory(const QString &directory, std::unique_ptr<TArmedWatch> armed);

    bool Delay() const { return delay_; }
    void SetDelay(bool delay) { delay_ = delay; }
    int DelayTime() const;
    void SetDelayTime(int milliseconds);

    // Whether notifications have arrived and the quiet time after them is still running.
    bool ChangePending() const;

    TDirectoryChangeEvent OnChange;

  protected:
    // Fires OnChange with this watcher and Directory.
    virtual void Change();

  private:
    friend class watch_detail::WatchReceiver;

    std::shared_ptr<TWatchThread> thread_; // the newest worker only
    std::shared_ptr<watch_detail::WatchReceiver> receiver_;
    TTimer *delayTimer_;
    QString directory_;
    bool delay_ = true;

    void startWorker(std::unique_ptr<TArmedWatch> armed = nullptr);
    void stopWorker();
    void notificationArrived();
    void delayTimerTick();
};
