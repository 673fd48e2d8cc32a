// A kill at any moment of writing the settings file leaves it old or new, never a mix, and the
// next start removes what the killed writer left beside it.

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "settings/ViewerSettings.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

const QByteArray oldFile = "; kept by hand\n"
                           "[SetUp]\n"
                           "Time=10\n"
                           "ExitDir=/old\n"
                           "Form2Left=60\n"
                           "Form2Top=60\n"
                           "AutoZoom=1\n"
                           "Center=0\n"
                           "Quality=80\n"
                           "Progressive=0\n"
                           "Panel=3\n"
                           "Del=1\n"
                           "Esc=1\n"
                           "Jpeg=0\n"
                           "[Other]\n"
                           "Mine=yes\n";

TViewerSettings newSettings()
{
    TViewerSettings settings;
    settings.Form2Top = 300;
    settings.Form2Left = 200;
    settings.AutoZoom = false;
    settings.Center = true;
    settings.Time = 4;
    settings.Quality = 95;
    settings.Progressive = true;
    settings.SaveDir = QStringLiteral("/saved");
    settings.Panel = 0;
    settings.Del = false;
    settings.Esc = false;
    settings.Jpeg = true;
    return settings;
}

// Runs step in a child process, killed after delay unless it has ended by then.
void runKilledAfter(const std::function<void()> &step, std::chrono::microseconds delay)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            step();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    if (delay.count() > 0)
        ::usleep(static_cast<useconds_t>(delay.count()));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
}

// How long step takes in a child process, from the fork to its end: the middle of three runs.
std::chrono::microseconds childTimeOf(const std::function<void()> &prepare,
                                      const std::function<void()> &step)
{
    std::vector<std::chrono::microseconds> times;
    for (int run = 0; run < 3; ++run) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            step();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

QStringList leftovers(const Sandbox &sandbox)
{
    return QDir(sandbox.path())
        .entryList({QStringLiteral(".zaf.ini.*")}, QDir::Files | QDir::Hidden);
}

struct KillCase {
    const char *name;
    bool fileExists; // a write-back of an existing file, or a first run creating it
};

class SettingsKill : public testing::TestWithParam<KillCase>
{
};

TEST_P(SettingsKill, LeavesTheFileOldOrNew)
{
    Sandbox sandbox;
    const QString ini = sandbox.file(QStringLiteral("zaf.ini"));
    const auto prepare = [&] {
        QFile::remove(ini);
        if (GetParam().fileExists)
            sandbox.write(QStringLiteral("zaf.ini"), oldFile);
    };
    const std::function<void()> step = [&] {
        if (GetParam().fileExists) {
            WriteBackSettings(newSettings(), ini, QStringLiteral("/new"));
        } else {
            TViewerSettings settings;
            ReadOrCreateSettings(settings, ini);
        }
    };

    const auto duration = childTimeOf(prepare, step);
    const QByteArray newFile = readFile(ini);
    ASSERT_FALSE(newFile.isEmpty());
    const QByteArray before = GetParam().fileExists ? oldFile : QByteArray();

    std::mt19937 random(20261220);
    // From before the child starts writing to just after it has ended.
    std::uniform_int_distribution<long long> delays(0, duration.count() * 11 / 10);
    int old = 0, complete = 0;
    for (int run = 0; run < 60; ++run) {
        prepare();
        runKilledAfter(step, std::chrono::microseconds(delays(random)));
        const QByteArray left = QFile::exists(ini) ? readFile(ini) : QByteArray();
        ASSERT_TRUE(left == before || left == newFile) << "run " << run << ":\n" << left.data();
        (left == newFile ? complete : old) += 1;

        // The next start reads whatever is there and removes what the writer left.
        TViewerSettings next;
        ReadOrCreateSettings(next, ini);
        EXPECT_EQ(leftovers(sandbox), QStringList()) << "run " << run;
    }
    RecordProperty("old", old);
    RecordProperty("new", complete);
}

INSTANTIATE_TEST_SUITE_P(Steps, SettingsKill,
                         testing::Values(KillCase{"WriteBack", true}, KillCase{"FirstRun", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsFile, AStartRemovesOnlyTheTemporariesNoWriterHolds)
{
    Sandbox sandbox;
    const QString ini = sandbox.write(QStringLiteral("zaf.ini"), oldFile);
    const QString stale = sandbox.write(QStringLiteral(".zaf.ini.a1B2c3"), "Time=");
    const QString foreign = sandbox.write(QStringLiteral(".zaf.ini.keep"), "mine");
    const QString held = sandbox.write(QStringLiteral(".zaf.ini.Zz9Yy8"), "Time=");
    QFile holder(held);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX), 0); // a writer at work

    TViewerSettings settings;
    ReadOrCreateSettings(settings, ini);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFile::exists(held));
    EXPECT_EQ(settings.ExitDir, QStringLiteral("/old"));
}

} // namespace
