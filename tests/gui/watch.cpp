#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"
#include "watch/Watch.h"

using testing_support::Sandbox;

namespace
{

constexpr int Deadline = 10000; // ms; generous, the events come in about a second

bool waitUntil(const std::function<bool()> &done, int timeoutMs = Deadline)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets the event loop run for a while, to show that something does not happen.
void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string readText(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The watcher's worker threads, by their thread ids.
std::set<std::string> workerThreads()
{
    std::set<std::string> threads;
    for (const QString &tid :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::string comm = readText("/proc/self/task/" + tid.toStdString() + "/comm");
        if (comm == std::string(TWatchThread::ThreadName) + "\n")
            threads.insert(tid.toStdString());
    }
    return threads;
}

struct ThreadStat {
    long cpuTicks = -1; // user + system
    int policy = -1;
};

ThreadStat threadStat(const std::string &tid)
{
    std::string stat = readText("/proc/self/task/" + tid + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 > stat.size())
        return {};                                       // the thread ended in the meantime
    std::istringstream fields(stat.substr(nameEnd + 2)); // from field 3 on
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    ThreadStat result;
    if (values.size() > 38) {
        result.cpuTicks = std::stol(values[11]) + std::stol(values[12]); // fields 14 and 15
        result.policy = std::stoi(values[38]);                           // field 41
    }
    return result;
}

// Whether some inotify descriptor of this process watches the folder (from /proc/self/fdinfo), so
// that a test changes the folder only once the worker is listening.
bool isWatched(const QString &folder)
{
    struct stat info;
    if (stat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    std::ostringstream inode;
    inode << "ino:" << std::hex << info.st_ino << ' ';
    for (const QString &fd : QDir("/proc/self/fdinfo").entryList(QDir::Files)) {
        std::string fdinfo = readText("/proc/self/fdinfo/" + fd.toStdString());
        if (fdinfo.find("inotify wd:") != std::string::npos &&
            fdinfo.find(inode.str()) != std::string::npos)
            return true;
    }
    return false;
}

class Watcher : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QDir(sandbox.path()).mkpath("program");
        QDir(sandbox.path()).mkpath("pictures");
        SetExePathForTesting(sandbox.file("program/zaf"));
        pictures = sandbox.file("pictures");
        watcher = std::make_unique<TDirectoryWatcher>();
        watcher->OnChange = [this](TDirectoryWatcher *sender, const QString &directory) {
            ++changes;
            lastSender = sender;
            lastDirectory = directory;
        };
    }

    void TearDown() override
    {
        watcher.reset();
        SetExePathForTesting(std::nullopt);
        EXPECT_TRUE(waitUntil([] { return workerThreads().empty(); })) << "a worker did not end";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Points the watcher at a folder and waits until its worker listens there.
    void watch(const QString &folder)
    {
        watcher->SetDirectory(folder);
        ASSERT_TRUE(waitUntil([&] { return isWatched(folder); }));
    }

    Sandbox sandbox;
    QString pictures;
    std::unique_ptr<TDirectoryWatcher> watcher;
    int changes = 0;
    TDirectoryWatcher *lastSender = nullptr;
    QString lastDirectory;
};

TEST_F(Watcher, ABurstOfTenFilesFiresOnceAQuietSecondAfterTheLast)
{
    ASSERT_EQ(watcher->DelayTime(), 1000);
    ASSERT_TRUE(watcher->Delay());
    watch(pictures);

    for (int i = 0; i < 10; ++i)
        sandbox.write(QStringLiteral("pictures/%1.jpg").arg(i), QByteArray(4096, 'x'));
    QElapsedTimer sinceLast;
    sinceLast.start();

    ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
    EXPECT_GE(sinceLast.elapsed(), 950);
    EXPECT_EQ(lastSender, watcher.get());
    EXPECT_EQ(lastDirectory, pictures);
    EXPECT_FALSE(watcher->ChangePending());

    runEventsFor(1500);
    EXPECT_EQ(changes, 1);
}

TEST_F(Watcher, WithoutDelayEveryNotificationFiresAtOnce)
{
    watcher->SetDelay(false);
    watcher->SetDelayTime(60000); // only an immediate event can arrive within the deadline
    watch(pictures);

    sandbox.write("pictures/a.jpg", "x");
    ASSERT_TRUE(waitUntil([&] { return changes >= 1; }));
    int afterFirst = changes;
    runEventsFor(100);
    sandbox.write("pictures/b.jpg", "x");
    ASSERT_TRUE(waitUntil([&] { return changes > afterFirst; }));
    EXPECT_FALSE(watcher->ChangePending());
}

TEST_F(Watcher, AChangeRightAfterSettingTheFolderIsSeen)
{
    watcher->SetDelay(false);
    watcher->SetDirectory(pictures);
    EXPECT_TRUE(isWatched(pictures)) << "the watch must exist when SetDirectory returns";
    sandbox.write("pictures/at-once.jpg", "x");
    EXPECT_TRUE(waitUntil([&] { return changes >= 1; }));
}

struct FolderChange {
    const char *label;
    std::function<void(const Sandbox &)> prepare;
    std::function<void(const Sandbox &)> change;
};

void PrintTo(const FolderChange &c, std::ostream *os)
{
    *os << c.label;
}

class WatcherChange : public Watcher, public ::testing::WithParamInterface<FolderChange>
{
};

TEST_P(WatcherChange, FiresOneEvent)
{
    GetParam().prepare(sandbox);
    watcher->SetDelayTime(200);
    watch(pictures);
    GetParam().change(sandbox);
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
    runEventsFor(600);
    EXPECT_EQ(changes, 1);
}

void nothing(const Sandbox &) {}
void makeSubfolder(const Sandbox &sandbox)
{
    QDir(sandbox.file("pictures")).mkdir("sub");
}
void makeFile(const Sandbox &sandbox)
{
    sandbox.write("pictures/a.jpg", "x");
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, WatcherChange,
    ::testing::Values(
        FolderChange{"subfolder_created", nothing, makeSubfolder},
        FolderChange{"subfolder_deleted", makeSubfolder,
                     [](const Sandbox &s) { QDir(s.file("pictures")).rmdir("sub"); }},
        FolderChange{"subfolder_renamed", makeSubfolder,
                     [](const Sandbox &s) { QDir(s.file("pictures")).rename("sub", "other"); }},
        FolderChange{"file_saved_by_rename", nothing,
                     [](const Sandbox &s) {
                         s.write("elsewhere.tmp", "x");
                         QFile::rename(s.file("elsewhere.tmp"), s.file("pictures/a.jpg"));
                     }},
        FolderChange{"file_deleted", makeFile,
                     [](const Sandbox &s) { QFile::remove(s.file("pictures/a.jpg")); }},
        FolderChange{"file_attributes", makeFile,
                     [](const Sandbox &s) {
                         QFile::setPermissions(s.file("pictures/a.jpg"), QFile::ReadOwner);
                     }},
        FolderChange{"file_grows", makeFile,
                     [](const Sandbox &s) {
                         QFile file(s.file("pictures/a.jpg"));
                         ASSERT_TRUE(file.open(QIODevice::Append));
                         file.write("more");
                     }}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Watcher, AFailingHandlerSeesItsBurstOnce)
{
    watcher->OnChange = [this](TDirectoryWatcher *, const QString &) {
        ++changes;
        throw EAbort();
    };
    watcher->SetDelayTime(100);
    watch(pictures);
    sandbox.write("pictures/a.jpg", "x");
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
    runEventsFor(600);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(watcher->ChangePending());
}

TEST_F(Watcher, ChangesInsideASubfolderAreNotReported)
{
    makeSubfolder(sandbox);
    watcher->SetDelayTime(100);
    watch(pictures);
    sandbox.write("pictures/sub/inner.jpg", "x");
    runEventsFor(800);
    EXPECT_EQ(changes, 0);
}

TEST_F(Watcher, DirectoryRestartsOnlyForAnotherText)
{
    EXPECT_EQ(watcher->Directory(), sandbox.file("program/"));
    // The watch is added before the new worker runs and names itself, so until then the only
    // named worker may be the old one, still ending.
    ASSERT_TRUE(waitUntil([] { return workerThreads().size() == 1; }));
    const std::set<std::string> before = workerThreads();
    watch(pictures);
    ASSERT_TRUE(waitUntil([&] {
        std::set<std::string> now = workerThreads();
        return now.size() == 1 && now != before;
    }));
    std::set<std::string> first = workerThreads();

    watcher->SetDirectory(pictures);
    runEventsFor(300);
    EXPECT_EQ(workerThreads(), first) << "the same folder must not restart the worker";

    // With a trailing separator the text names another folder.
    watcher->SetDirectory(pictures + "/");
    EXPECT_EQ(watcher->Directory(), pictures + "/");
    ASSERT_TRUE(waitUntil([&] {
        std::set<std::string> now = workerThreads();
        return now.size() == 1 && now != first;
    }));

    // An empty folder stops watching and starts nothing.
    watcher->SetDirectory("");
    ASSERT_TRUE(waitUntil([] { return workerThreads().empty(); }));
    runEventsFor(300);
    EXPECT_TRUE(workerThreads().empty());
}

class IdleWorker : public Watcher, public ::testing::WithParamInterface<bool>
{
};

TEST_P(IdleWorker, WaitsAtIdlePriorityWithoutUsingTime)
{
    bool folderExists = GetParam();
    QString folder = folderExists ? pictures : sandbox.file("not-yet");
    watcher->SetDelayTime(100);
    std::set<std::string> before = workerThreads();
    watcher->SetDirectory(folder);
    std::string worker;
    ASSERT_TRUE(waitUntil([&] {
        std::set<std::string> now = workerThreads();
        if (now.size() != 1 || now == before)
            return false;
        worker = *now.begin();
        return threadStat(worker).policy == SCHED_IDLE;
    })) << "no idle worker";

    long ticksBefore = threadStat(worker).cpuTicks;
    runEventsFor(1000);
    long ticksAfter = threadStat(worker).cpuTicks;
    EXPECT_LE(ticksAfter - ticksBefore, sysconf(_SC_CLK_TCK) / 20)
        << "more than 50 ms of CPU in a second";
    EXPECT_EQ(changes, 0);

    if (!folderExists) {
        // A folder that could not be watched stays unwatched: it reports nothing even once it
        // exists.
        QDir().mkpath(folder);
        sandbox.write("not-yet/a.jpg", "x");
        runEventsFor(500);
        EXPECT_EQ(changes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Watcher, IdleWorker, ::testing::Values(true, false), [](const auto &info) {
    return info.param ? "existing_folder" : "missing_folder";
});

TEST_F(Watcher, AWatchedFolderThatDisappearsEndsTheWorkerQuietly)
{
    sandbox.write("pictures/a.jpg", "x");
    watcher->SetDelayTime(100);
    watch(pictures);
    ASSERT_TRUE(waitUntil([] { return workerThreads().size() == 1; }));

    ASSERT_TRUE(QDir(pictures).removeRecursively());
    EXPECT_TRUE(waitUntil([] { return workerThreads().empty(); }));
    runEventsFor(500);
    EXPECT_LE(changes, 1);
    EXPECT_EQ(watcher->Directory(), pictures);
}

TEST_F(Watcher, DestroyingTheWatcherDuringABurstFiresNothing)
{
    watcher->SetDelayTime(300);
    watch(pictures);
    sandbox.write("pictures/a.jpg", "x");
    ASSERT_TRUE(waitUntil([&] { return watcher->ChangePending(); }));
    for (int i = 0; i < 5; ++i)
        sandbox.write(QStringLiteral("pictures/more%1.jpg").arg(i), "x"); // still arriving
    watcher.reset();
    runEventsFor(800);
    EXPECT_EQ(changes, 0);
}

} // namespace
