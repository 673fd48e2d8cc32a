#include "platform/Timer.h"

#include "platform/Application.h"

TTimer::TTimer(QObject *parent) : QObject(parent)
{
    // Qt's default coarse timers may fire up to 5 % early; a quiet time or a slideshow interval
    // must not end before its full length.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A copy, so that a handler may replace OnTimer while it runs.
        std::function<void()> handler = OnTimer;
        if (handler)
            Guard(handler);
    });
    update();
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    update();
}

void TTimer::SetInterval(int milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    update();
}

void TTimer::update()
{
    timer_.stop();
    if (enabled_ && interval_ > 0) {
        timer_.setInterval(interval_);
        timer_.start();
    }
}
