#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C, a closed terminal) delivered to the
// user-interface thread as an ordinary call, so the program can end as its exit button does.
// The signal handler only writes a byte into a pipe; a socket notifier on the other end makes
// the call from the message loop. After the first signal the default action is back, so a
// second one ends the program at once.

#include <functional>

#include <QObject>

class QSocketNotifier;

class TQuitSignals : public QObject
{
    Q_OBJECT
  public:
    // One object at a time; onQuit runs on the thread that created it.
    explicit TQuitSignals(std::function<void()> onQuit);
    ~TQuitSignals() override;

  private:
    std::function<void()> onQuit_;
    QSocketNotifier *notifier_ = nullptr;
    void arrived();
};
