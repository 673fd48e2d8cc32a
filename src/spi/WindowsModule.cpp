#include "spi/WindowsModule.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/Paths.h"
#include "spi/Spi32Client.h"
#include "spi32/Protocol.h"

extern char **environ;

namespace
{

// A new prefix takes Wine a while to make; a later start about a second.
constexpr int kPrefixTimeoutMs = 300000;
constexpr int kStartTimeoutMs = 60000;

// The helper process and the two pipes to it.
class TProcessTransport : public TSpi32Transport
{
  public:
    TProcessTransport(pid_t pid, int toHelper, int fromHelper, int timeoutMs)
        : pid_(pid), toHelper_(toHelper), fromHelper_(fromHelper), timeoutMs_(timeoutMs)
    {
    }
    TProcessTransport(const TProcessTransport &) = delete;
    TProcessTransport &operator=(const TProcessTransport &) = delete;
    ~TProcessTransport() override
    {
        ::close(toHelper_);
        ::close(fromHelper_);
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t Pid() const { return pid_; }

    bool Write(const void *bytes, std::size_t size) override
    {
        // A helper that has gone must not end the viewer with SIGPIPE: the signal is held
        // back for this thread and taken off again if the write raised it.
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        bool ok = true;
        auto *at = static_cast<const char *>(bytes);
        while (ok && size > 0) {
            pollfd ready{toHelper_, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, timeoutMs_);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0) {
                ok = false;
                break;
            }
            const ssize_t written = ::write(toHelper_, at, size);
            if (written < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (written <= 0) {
                if (errno == EPIPE) {
                    const timespec noWait{};
                    sigtimedwait(&pipeSignal, nullptr, &noWait);
                }
                ok = false;
                break;
            }
            at += written;
            size -= std::size_t(written);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return ok;
    }

    long Read(void *bytes, std::size_t size, int timeoutMs) override
    {
        for (;;) {
            pollfd ready{fromHelper_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, timeoutMs);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled == 0)
                return -1;
            if (polled < 0)
                return 0;
            const ssize_t got = ::read(fromHelper_, bytes, size);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return got < 0 ? 0 : long(got);
        }
    }

  private:
    pid_t pid_;
    int toHelper_;
    int fromHelper_;
    int timeoutMs_;
};

struct THelper {
    std::mutex mutex;
    TWindowsHelperOptions options;
    std::unique_ptr<TProcessTransport> process;
    std::unique_ptr<TSpi32Client> client;
    uint64_t generation = 0; // counts the helpers started; modules loaded in an older one reload
    std::atomic<std::thread::id> busy; // the thread inside a call
    bool startFailed = false;          // Wine cannot run the helper here: no further tries
    bool warming = false;
    QString lastFault;
    uint32_t lastMicros = 0;
};

THelper &helper()
{
    static THelper *instance = new THelper; // lives to the process's end; the helper then sees
                                            // its input close and ends too
    return *instance;
}

QString wineProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("wine"));
}

QString helperProgram(const THelper &state)
{
    return state.options.helper.isEmpty() ? ExeDir() + QStringLiteral("/zaf-spi32.exe")
                                          : state.options.helper;
}

QString prefixFolder(const THelper &state)
{
    return state.options.prefix.isEmpty() ? UserDataDir() + QStringLiteral("/zaf/wine")
                                          : state.options.prefix;
}

// The environment of Wine's processes: this one's, with the prefix and quiet settings.
std::vector<std::string> wineEnvironment(const QString &prefix, bool creating)
{
    std::vector<std::string> variables;
    for (char **entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        if (name == "WINEPREFIX" || name == "WINEDEBUG" || name == "WINEDLLOVERRIDES" ||
            name == "WINEARCH" || name == "WINESERVER" || name == "WINELOADER")
            continue;
        // A new prefix is made without a display: Wine then shows no window while it works.
        if (creating && (name == "DISPLAY" || name == "WAYLAND_DISPLAY"))
            continue;
        variables.push_back(variable);
    }
    variables.push_back("WINEPREFIX=" + QFile::encodeName(prefix).toStdString());
    variables.push_back("WINEDEBUG=-all");
    // No offer to install Mono or Gecko.
    variables.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    if (creating)
        variables.push_back("WINEARCH=win32");
    return variables;
}

struct TSpawned {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
};

// Starts arguments[0] with the environment; with pipes to its standard input and output, or
// with both on /dev/null. Its standard error goes to /dev/null.
TSpawned spawn(const std::vector<std::string> &arguments,
               const std::vector<std::string> &environment, bool withPipes)
{
    TSpawned spawned;
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    if (withPipes && (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)) {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0)
                ::close(fd);
        return spawned;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withPipes) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of this process goes along: a descriptor another library opened without
    // close-on-exec (libdbus's pipe from dbus-launch) would stay open for as long as Wine runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char *> argv, envp;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string &variable : environment)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (withPipes) {
        ::close(input[0]);
        ::close(output[1]);
    }
    if (failed != 0) {
        if (withPipes) {
            ::close(input[1]);
            ::close(output[0]);
        }
        return spawned;
    }
    spawned.pid = pid;
    if (withPipes) {
        ::fcntl(input[1], F_SETFL, ::fcntl(input[1], F_GETFL) | O_NONBLOCK);
        spawned.toChild = input[1];
        spawned.fromChild = output[0];
    }
    return spawned;
}

// Waits for the child to end, at most until the deadline (then ends it); its exit status, or
// nothing when it had to be ended or cannot be waited for.
std::optional<int> waitUntil(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Makes the prefix when it does not exist yet, quietly; false when Wine could not.
bool makePrefix(const QString &wine, const QString &prefix)
{
    if (QFileInfo::exists(prefix + QStringLiteral("/.update-timestamp")))
        return true;
    QDir().mkpath(QFileInfo(prefix).absolutePath());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrefixTimeoutMs);
    const TSpawned boot = spawn({QFile::encodeName(wine).toStdString(), "wineboot", "--init"},
                                wineEnvironment(prefix, true), false);
    if (boot.pid < 0 || waitUntil(boot.pid, deadline) != 0)
        return false;
    // The session that made the prefix has no display, and a program started while it lasts
    // joins it: its windows (a plug-in's settings dialog) could not be shown. Its end also
    // writes the registry files.
    QString server = QFileInfo(wine).absolutePath() + QStringLiteral("/wineserver");
    if (!QFileInfo(server).isExecutable())
        server = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    if (!server.isEmpty()) {
        const TSpawned end = spawn({QFile::encodeName(server).toStdString(), "-w"},
                                   wineEnvironment(prefix, true), false);
        if (end.pid >= 0)
            waitUntil(end.pid, deadline);
    }
    return true;
}

QString sharedFolder()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.absoluteFilePath() : QString();
}

// Removes the shared files of viewers that ended in the middle of a call (killed, or the
// machine's power gone): their names carry the viewer's process number, and nobody else maps them.
void removeFilesOfEndedViewers(const QString &folder)
{
    static const QRegularExpression name(QStringLiteral("^zaf-spi32-(\\d+)(-\\d+)+$"));
    QDir shared(folder);
    for (const QString &entry : shared.entryList({QStringLiteral("zaf-spi32-*")},
                                                 QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = name.match(entry);
        bool isNumber = false;
        const long owner = match.hasMatch() ? match.captured(1).toLong(&isNumber) : 0;
        if (!isNumber || owner <= 0 || owner == long(::getpid()))
            continue;
        if (::kill(pid_t(owner), 0) != 0 && errno == ESRCH)
            shared.remove(entry);
    }
}

void endHelper(THelper &state, const QString &fault)
{
    state.client.reset();
    state.process.reset();
    if (!fault.isEmpty())
        state.lastFault = fault;
}

// Starts the helper unless it runs; false when it cannot run here. The caller holds the lock.
bool ensureRunning(THelper &state)
{
    if (state.client)
        return true;
    if (state.startFailed)
        return false;
    const QString wine = wineProgram();
    const QString program = helperProgram(state);
    if (wine.isEmpty() || !QFileInfo(program).isFile()) {
        state.startFailed = true;
        return false;
    }
    const QString prefix = prefixFolder(state);
    if (!makePrefix(wine, prefix)) {
        state.startFailed = true;
        state.lastFault = QStringLiteral("Wine の環境 %1 を作れませんでした").arg(prefix);
        return false;
    }
    const TSpawned spawned =
        spawn({QFile::encodeName(wine).toStdString(), QFile::encodeName(program).toStdString()},
              wineEnvironment(prefix, false), true);
    if (spawned.pid < 0) {
        state.startFailed = true;
        return false;
    }
    auto process = std::make_unique<TProcessTransport>(spawned.pid, spawned.toChild,
                                                       spawned.fromChild, state.options.timeoutMs);
    auto client = std::make_unique<TSpi32Client>(*process, state.options.timeoutMs);
    try {
        client->ReadHello(kStartTimeoutMs);
    } catch (const ESpi32Broken &broken) {
        state.startFailed = true;
        state.lastFault = broken.Message();
        return false;
    }
    if (state.options.sharedFiles) {
        const QString folder = sharedFolder();
        if (!folder.isEmpty())
            removeFilesOfEndedViewers(folder);
        client->SetSharedFolder(folder);
    }
    state.process = std::move(process);
    state.client = std::move(client);
    ++state.generation;
    return true;
}

// The host path of the helper's "Z:\..." name; empty for any other.
QString hostPath(const QString &windowsPath)
{
    if (windowsPath.size() < 3 || windowsPath[0].toUpper() != QLatin1Char('Z') ||
        windowsPath[1] != QLatin1Char(':') || windowsPath[2] != QLatin1Char('\\'))
        return {};
    QString path = windowsPath.mid(2);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

class TWindowsModule : public TSPIModule
{
  public:
    TWindowsModule(const QString &path, const TSpi32Loaded &loaded, uint64_t generation)
        : path_(path), exports_(loaded.exports), id_(loaded.id), generation_(generation)
    {
        loadedPath_ = hostPath(loaded.modulePath);
        if (loadedPath_.isEmpty())
            loadedPath_ = path;
    }

    ~TWindowsModule() override
    {
        THelper &state = helper();
        std::lock_guard lock(state.mutex);
        if (!state.client || state.generation != generation_ ||
            state.busy == std::this_thread::get_id())
            return;
        try {
            state.client->Free(id_);
        } catch (const ESpi32Broken &broken) {
            endHelper(state, broken.Message());
        } catch (const std::bad_alloc &) {
            endHelper(state, QString());
        }
    }

    QString LoadedPath() const override { return loadedPath_; }
    bool Has(TSPIExport entry) const override
    {
        return (exports_ >> static_cast<unsigned>(entry) & 1U) != 0;
    }

    int32_t GetPluginInfo(int32_t infoNumber, char *buffer, int32_t bufferLength) override
    {
        return call(0, [&](TSpi32Client &client) {
            return client.GetPluginInfo(id_, infoNumber, buffer, bufferLength);
        });
    }
    int32_t IsSupported(const char *fileName, const void *data) override
    {
        return call(0,
                    [&](TSpi32Client &client) { return client.IsSupported(id_, fileName, data); });
    }
    int32_t GetPictureInfo(const char *data, int32_t length, uint32_t flag,
                           PictureInfo *info) override
    {
        return call(SPI_INTERNAL_ERROR, [&](TSpi32Client &client) {
            return client.GetPictureInfo(id_, {flag, length, data}, info);
        });
    }
    int32_t GetPicture(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) override
    {
        return picture(false, {flag, length, data}, bitmapInfo, bits, progress, progressData);
    }
    int32_t GetPictureOfSameData(const char *data, int32_t length, uint32_t flag,
                                 HLOCAL *bitmapInfo, HLOCAL *bits, SPI_PROGRESS progress,
                                 intptr_t progressData) override
    {
        return picture(false, {flag, length, data, true}, bitmapInfo, bits, progress, progressData);
    }
    int32_t GetPreview(const char *data, int32_t length, uint32_t flag, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData) override
    {
        return picture(true, {flag, length, data}, bitmapInfo, bits, progress, progressData);
    }
    int32_t GetArchiveInfo(const char *data, int32_t length, uint32_t flag, HLOCAL *info) override
    {
        *info = 0;
        return call(SPI_INTERNAL_ERROR, [&](TSpi32Client &client) {
            return client.GetArchiveInfo(id_, {flag, length, data}, info);
        });
    }
    int32_t GetFileInfo(const char *data, int32_t length, const char *name, uint32_t flag,
                        void *info) override
    {
        return call(SPI_INTERNAL_ERROR, [&](TSpi32Client &client) {
            return client.GetFileInfo(id_, {flag, length, data}, name, info);
        });
    }
    int32_t GetFile(const char *source, int32_t length, char *destination, uint32_t flag,
                    SPI_PROGRESS progress, intptr_t progressData) override
    {
        if ((flag & 0x700) == 0x100)
            *reinterpret_cast<HLOCAL *>(destination) = 0;
        return call(SPI_INTERNAL_ERROR, [&](TSpi32Client &client) {
            return client.GetFile(id_, {flag & 0xff, length, source}, flag & 0x700, destination,
                                  progress, progressData);
        });
    }
    int32_t ConfigurationDlg(void *parent, int32_t function) override
    {
        (void)parent; // a window of this process means nothing to Windows code
        return call(SPI_INTERNAL_ERROR,
                    [&](TSpi32Client &client) { return client.ConfigurationDlg(id_, function); });
    }

  private:
    int32_t picture(bool preview, const TSpi32Input &input, HLOCAL *bitmapInfo, HLOCAL *bits,
                    SPI_PROGRESS progress, intptr_t progressData)
    {
        *bitmapInfo = 0;
        *bits = 0;
        return call(SPI_INTERNAL_ERROR, [&](TSpi32Client &client) {
            // The caller's last call of this module is the helper's only when it reached it.
            TSpi32Input asked = input;
            asked.sameAsLastCall = input.sameAsLastCall && lastCallReachedHelper_;
            const int32_t result =
                client.GetPicture(preview, id_, asked, bitmapInfo, bits, progress, progressData);
            helper().lastMicros = client.LastPluginMicros();
            return result;
        });
    }

    // Runs one conversation with the helper, starting it and loading the plug-in again first
    // when needed. A broken conversation ends the helper; the call then gives failure.
    template <class Conversation> int32_t call(int32_t failure, Conversation &&conversation)
    {
        THelper &state = helper();
        // A progress handler that calls a Windows plug-in again would wait for itself.
        if (state.busy == std::this_thread::get_id())
            return failure;
        std::lock_guard lock(state.mutex);
        state.busy = std::this_thread::get_id();
        struct TNotBusy {
            THelper &state;
            ~TNotBusy() { state.busy = std::thread::id(); }
        } notBusy{state};
        const bool lastCallReachedHelper = std::exchange(reachedHelper_, false);
        try {
            if (!ensureRunning(state))
                return failure;
            if (generation_ != state.generation) {
                const TSpi32Loaded loaded = state.client->Load(path_);
                if (!loaded.ok)
                    return failure;
                id_ = loaded.id;
                generation_ = state.generation;
            }
            lastCallReachedHelper_ = lastCallReachedHelper;
            reachedHelper_ = true;
            return conversation(*state.client);
        } catch (const ESpi32Broken &broken) {
            endHelper(state, broken.Message());
            return failure;
        } catch (const std::bad_alloc &) {
            endHelper(state, QStringLiteral("メモリーが足りません"));
            return failure == SPI_INTERNAL_ERROR ? SPI_NO_MEMORY : failure;
        }
    }

    QString path_;
    QString loadedPath_;
    uint32_t exports_;
    uint32_t id_;
    uint64_t generation_;
    // Whether the module's last call was a conversation with the helper, and, during a call,
    // whether the one before it was. Both under the helper's lock.
    bool reachedHelper_ = false;
    bool lastCallReachedHelper_ = false;
};

} // namespace

std::unique_ptr<TSPIModule> OpenWindowsModule(const QString &path)
{
    THelper &state = helper();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    std::lock_guard lock(state.mutex);
    if (state.busy == std::this_thread::get_id())
        return nullptr;
    try {
        if (!ensureRunning(state))
            return nullptr;
        const TSpi32Loaded loaded = state.client->Load(absolute);
        if (!loaded.ok)
            return nullptr;
        return std::make_unique<TWindowsModule>(absolute, loaded, state.generation);
    } catch (const ESpi32Broken &broken) {
        endHelper(state, broken.Message());
    } catch (const std::bad_alloc &) {
        endHelper(state, QString());
    }
    return nullptr;
}

bool WindowsPluginsAvailable()
{
    THelper &state = helper();
    QString program;
    {
        // A start holds the mutex for seconds (a new prefix, Wine's own start): the search at
        // start-up asks for every Windows file and must not wait for it. A busy mutex means a
        // start or a call is under way, so Wine and the helper were there a moment ago.
        std::unique_lock lock(state.mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return true;
        if (state.startFailed)
            return false;
        program = helperProgram(state);
    }
    return !wineProgram().isEmpty() && QFileInfo(program).isFile();
}

void WarmUpWindowsHelper()
{
    THelper &state = helper();
    {
        // Busy: a start or a call is under way, and returning at once is the point.
        std::unique_lock lock(state.mutex, std::try_to_lock);
        if (!lock.owns_lock() || state.client || state.startFailed || state.warming)
            return;
        state.warming = true;
    }
    std::thread([&state] {
        std::lock_guard lock(state.mutex);
        ensureRunning(state);
        state.warming = false;
    }).detach();
}

QString LastWindowsHelperFault()
{
    THelper &state = helper();
    std::lock_guard lock(state.mutex);
    return state.lastFault;
}

uint32_t LastWindowsPluginMicros()
{
    THelper &state = helper();
    std::lock_guard lock(state.mutex);
    return state.lastMicros;
}

long WindowsHelperProcessId()
{
    THelper &state = helper();
    std::lock_guard lock(state.mutex);
    return state.process ? long(state.process->Pid()) : 0;
}

void SetWindowsHelperForTesting(std::optional<TWindowsHelperOptions> options)
{
    THelper &state = helper();
    std::lock_guard lock(state.mutex);
    endHelper(state, QString());
    state.options = options.value_or(TWindowsHelperOptions{});
    state.startFailed = false;
    state.lastFault.clear();
}
