// TTimer's rules, with real timers on the event loop.

#include <functional>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "platform/Timer.h"

namespace
{

// Runs the event loop until done() holds or the deadline passes.
bool runUntil(const std::function<bool()> &done, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop until a one-shot reference timer of the given length has fired.
void runFor(int milliseconds)
{
    bool fired = false;
    QTimer::singleShot(milliseconds, [&] { fired = true; });
    runUntil([&] { return fired; }, milliseconds + 10000);
}

} // namespace

struct RestartCase {
    const char *name;
    std::function<void(TTimer &)> action;
    bool startsFreshInterval;
};

void PrintTo(const RestartCase &value, std::ostream *out)
{
    *out << value.name;
}

class TimerRestart : public testing::TestWithParam<RestartCase>
{
};

// A 600 ms timer is touched 400 ms into its interval: the old schedule ticks 200 ms later, a
// fresh interval 600 ms (or more) later.
TEST_P(TimerRestart, TouchingARunningTimer)
{
    TTimer timer;
    timer.SetInterval(600);
    QElapsedTimer sinceAction;
    int ticks = 0;
    qint64 firstTickAfter = -1;
    timer.OnTimer = [&] {
        if (ticks++ == 0)
            firstTickAfter = sinceAction.elapsed();
    };
    QTimer::singleShot(400, [&] {
        sinceAction.start();
        GetParam().action(timer);
    });
    ASSERT_TRUE(runUntil([&] { return ticks > 0; }, 10000));
    if (GetParam().startsFreshInterval)
        EXPECT_GE(firstTickAfter, 500);
    else
        EXPECT_LT(firstTickAfter, 500);
}

INSTANTIATE_TEST_SUITE_P(Table, TimerRestart,
                         testing::Values(RestartCase{"enable while on",
                                                     [](TTimer &t) { t.SetEnabled(true); }, false},
                                         RestartCase{"same interval while on",
                                                     [](TTimer &t) { t.SetInterval(600); }, false},
                                         RestartCase{"off and on again",
                                                     [](TTimer &t) {
                                                         t.SetEnabled(false);
                                                         t.SetEnabled(true);
                                                     },
                                                     true},
                                         RestartCase{"new interval while on",
                                                     [](TTimer &t) { t.SetInterval(650); }, true}));

TEST(Timer, IntervalZeroNeverFiresUntilGivenAnInterval)
{
    TTimer timer;
    timer.SetInterval(0);
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    runFor(300);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(timer.Enabled());

    timer.SetInterval(20);
    EXPECT_TRUE(runUntil([&] { return ticks >= 2; }, 10000));
}

TEST(Timer, SwitchedOffItStaysSilent)
{
    TTimer timer;
    timer.SetInterval(20);
    int ticks = 0;
    timer.OnTimer = [&] {
        ++ticks;
        timer.SetEnabled(false);
    };
    ASSERT_TRUE(runUntil([&] { return ticks == 1; }, 10000));
    runFor(200);
    EXPECT_EQ(ticks, 1);
}
