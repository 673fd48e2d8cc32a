#pragma once

// A timer with the class library's rules: an interval of 0 never fires; enabling a timer that
// is already on changes nothing; switching it on, or changing the interval while it is on,
// starts a fresh interval.

#include <functional>

#include <QObject>
#include <QTimer>

class TTimer : public QObject
{
    Q_OBJECT
  public:
    explicit TTimer(QObject *parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int milliseconds);

    // Runs through Guard on each tick.
    std::function<void()> OnTimer;

  private:
    QTimer timer_;
    bool enabled_ = true;
    int interval_ = 1000;
    void update();
};
