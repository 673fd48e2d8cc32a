// Windows plug-ins through the helper under Wine: what the host gets from the test plug-ins,
// and faults that end only the helper.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "spi/LocalMemory.h"
#include "spi/WindowsModule.h"
#include "support/TestSupport.h"

namespace
{

const QString kWin32Plugins = QStringLiteral(ZAF_TEST_PLUGIN_DIR "/win32/");
const QString kWin32Pictures = QStringLiteral(ZAF_TEST_DATA_DIR "/win32/");

// Every test of this file shares the prefix the build tree's fixture made.
TWindowsHelperOptions testOptions(int timeoutMs = 10000, bool sharedFiles = true)
{
    TWindowsHelperOptions options;
    options.helper = QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe");
    options.prefix = QStringLiteral(ZAF_TEST_WINE_PREFIX);
    options.timeoutMs = timeoutMs;
    options.sharedFiles = sharedFiles;
    return options;
}

#define SKIP_WITHOUT_WINE()                                                                        \
    do {                                                                                           \
        if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())                      \
            GTEST_SKIP() << "Wine is not installed (scripts/setup --windows-plugins)";             \
        if (!QFile::exists(QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe")))                      \
            GTEST_SKIP() << "zaf-spi32.exe is not built (no mingw-w64)";                           \
    } while (0)

class WindowsModule : public ::testing::Test
{
  protected:
    void SetUp() override { SetWindowsHelperForTesting(testOptions()); }
    void TearDown() override
    {
        SetWindowsHelperForTesting(std::nullopt);
        EXPECT_EQ(LocalMemory::LiveBlocks(), 0u) << "a block the helper handed over was not freed";
        const QStringList left = QDir(QStringLiteral("/dev/shm"))
                                     .entryList({QStringLiteral("zaf-spi32-%1-*").arg(getpid())},
                                                QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(left.isEmpty()) << "shared files left: " << left.join(' ').toStdString();
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The bottom-up 24-bit rows a binary PPM (P6, 255) becomes, each padded to 4 bytes.
struct TExpectedDib {
    int width = 0, height = 0;
    QByteArray rows;
};

TExpectedDib expectedDib(const QByteArray &ppm)
{
    TExpectedDib dib;
    int at = 2, fields[3] = {};
    for (int &field : fields) {
        while (at < ppm.size() && (QChar(ppm[at]).isSpace() || ppm[at] == '#')) {
            if (ppm[at] == '#')
                while (at < ppm.size() && ppm[at] != '\n')
                    ++at;
            else
                ++at;
        }
        while (at < ppm.size() && QChar(ppm[at]).isDigit())
            field = field * 10 + (ppm[at++] - '0');
    }
    ++at; // the one blank after 255
    dib.width = fields[0];
    dib.height = fields[1];
    const int stride = (dib.width * 3 + 3) / 4 * 4;
    dib.rows = QByteArray(stride * dib.height, '\0');
    for (int y = 0; y < dib.height; ++y)
        for (int x = 0; x < dib.width; ++x)
            for (int c = 0; c < 3; ++c)
                dib.rows[(dib.height - 1 - y) * stride + x * 3 + c] =
                    ppm[at + (y * dib.width + x) * 3 + (2 - c)];
    return dib;
}

// A binary PPM of the test plug-ins' format, its samples a pattern of the position.
QByteArray largePicture(int width, int height)
{
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ppm.append(char(x * 7 + y)).append(char(y * 3)).append(char(x ^ y));
    return ppm;
}

// The picture of a GetPicture call as the host's blocks hold it.
struct TReceived {
    int32_t result = -1;
    BITMAPINFOHEADER header{};
    QByteArray bits;
};

TReceived receivedPicture(int32_t result, HLOCAL info, HLOCAL bits)
{
    TReceived received;
    received.result = result;
    TLocalBlock infoBlock(info), bitsBlock(bits);
    if (result != 0)
        return received;
    EXPECT_GE(LocalSize(info), sizeof(BITMAPINFOHEADER));
    std::memcpy(&received.header, LocalLock(info), sizeof received.header);
    LocalUnlock(info);
    received.bits =
        QByteArray(static_cast<const char *>(LocalLock(bits)), qsizetype(LocalSize(bits)));
    LocalUnlock(bits);
    return received;
}

TEST_F(WindowsModule, PlainPluginTellsItsTextsAndExports)
{
    SKIP_WITHOUT_WINE();
    const std::unique_ptr<TSPIModule> module = OpenWindowsModule(kWin32Plugins + "plain.spi");
    ASSERT_TRUE(module) << LastWindowsHelperFault().toStdString();
    EXPECT_EQ(module->LoadedPath(), kWin32Plugins + "plain.spi");

    const char *const expected[] = {"00IN", "ZAF Windows test plug-in plain", "*.wpm",
                                    "PPM picture (Windows test plug-in)"};
    for (int number = 0; number < 4; ++number) {
        char buffer[256] = {};
        EXPECT_GT(module->GetPluginInfo(number, buffer, 255), 0);
        EXPECT_STREQ(buffer, expected[number]);
    }
    char buffer[256] = {};
    EXPECT_LE(module->GetPluginInfo(4, buffer, 255), 0);
    // A short buffer gets what fits, never more.
    char shortBuffer[8];
    std::memset(shortBuffer, 'x', sizeof shortBuffer);
    module->GetPluginInfo(1, shortBuffer, 4);
    EXPECT_EQ(QByteArray(shortBuffer, 8), QByteArray("ZAF\0xxxx", 8));

    EXPECT_TRUE(module->Has(TSPIExport::GetPicture));
    EXPECT_TRUE(module->Has(TSPIExport::GetPreview));
    EXPECT_TRUE(module->Has(TSPIExport::ConfigurationDlg));
    EXPECT_FALSE(module->Has(TSPIExport::GetArchiveInfo));
}

// A descriptor the viewer holds without close-on-exec (libdbus's pipe from dbus-launch is one)
// does not go to the helper: once the viewer closes its end, the reader sees the pipe's end while
// the helper runs on. Held by the helper, it kept the viewer's session-bus start waiting forever.
TEST_F(WindowsModule, TheHelperHoldsNoneOfTheViewersDescriptors)
{
    SKIP_WITHOUT_WINE();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::unique_ptr<TSPIModule> module = OpenWindowsModule(kWin32Plugins + "plain.spi");
    ASSERT_TRUE(module) << LastWindowsHelperFault().toStdString();
    ::close(ends[1]);
    pollfd reader{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&reader, 1, 5000), 1);
    char byte = 0;
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);
    ::close(ends[0]);
    char buffer[256] = {};
    EXPECT_GT(module->GetPluginInfo(0, buffer, 255), 0); // the helper is still there
}

TEST_F(WindowsModule, DecoratedExportsAreFound)
{
    SKIP_WITHOUT_WINE();
    const std::unique_ptr<TSPIModule> module = OpenWindowsModule(kWin32Plugins + "decorated.spi");
    ASSERT_TRUE(module) << LastWindowsHelperFault().toStdString();
    EXPECT_TRUE(module->Has(TSPIExport::GetPluginInfo));
    EXPECT_TRUE(module->Has(TSPIExport::IsSupported));
    EXPECT_TRUE(module->Has(TSPIExport::GetPicture));
}

TEST_F(WindowsModule, IsSupportedSeesTheFirstBytes)
{
    SKIP_WITHOUT_WINE();
    const std::unique_ptr<TSPIModule> module = OpenWindowsModule(kWin32Plugins + "plain.spi");
    ASSERT_TRUE(module);
    QByteArray picture = readFile(kWin32Pictures + "colours.wpm");
    picture.resize(2048, '\0');
    EXPECT_NE(module->IsSupported("/pictures/colours.wpm", picture.constData()), 0);
    QByteArray other(2048, 'B');
    EXPECT_EQ(module->IsSupported("/pictures/other.bmp", other.constData()), 0);
}

TEST_F(WindowsModule, PictureInfoCarriesTheTextBlock)
{
    SKIP_WITHOUT_WINE();
    const std::unique_ptr<TSPIModule> module = OpenWindowsModule(kWin32Plugins + "plain.spi");
    ASSERT_TRUE(module);
    QByteArray picture = readFile(kWin32Pictures + "colours.wpm");
    const int32_t length = int32_t(picture.size());
    picture.resize(2048, '\0');
    PictureInfo info{};
    ASSERT_EQ(module->GetPictureInfo(picture.constData(), length, 1, &info), 0);
    const int32_t width = info.width, height = info.height;
    const int16_t depth = info.colorDepth;
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(depth, 24);
    const HLOCAL handle = info.hInfo;
    TLocalBlock text(handle);
    ASSERT_NE(handle, 0u);
    EXPECT_STREQ(static_cast<const char *>(LocalLock(handle)), "five by three");
    LocalUnlock(handle);
}

struct TPictureCase {
    const char *name;
    const char *plugin;
    const char *picture;
    bool fileMode;
    bool sharedFiles;
    friend void PrintTo(const TPictureCase &c, std::ostream *out) { *out << c.name; }
};

class WindowsPicture : public WindowsModule, public ::testing::WithParamInterface<TPictureCase>
{
};

TEST_P(WindowsPicture, PixelsArriveAsThePluginMadeThem)
{
    SKIP_WITHOUT_WINE();
    const TPictureCase &c = GetParam();
    SetWindowsHelperForTesting(testOptions(10000, c.sharedFiles));
    const std::unique_ptr<TSPIModule> module = OpenWindowsModule(kWin32Plugins + c.plugin);
    ASSERT_TRUE(module) << LastWindowsHelperFault().toStdString();
    const testing_support::Sandbox sandbox;
    QString path = kWin32Pictures + c.picture;
    if (!QFile::exists(path)) // larger than the helper's thresholds for shared memory
        path = sandbox.write(c.picture, largePicture(700, 500));
    QByteArray file = readFile(path);
    const TExpectedDib expected = expectedDib(file);
    const int32_t length = int32_t(file.size());
    file.resize(std::max<qsizetype>(file.size(), 2048), '\0');
    const QByteArray name = QFile::encodeName(path);

    HLOCAL info = 0, bits = 0;
    const int32_t result =
        c.fileMode ? module->GetPicture(name.constData(), 0, 0, &info, &bits, nullptr, 0)
                   : module->GetPicture(file.constData(), length, 1, &info, &bits, nullptr, 0);
    const TReceived received = receivedPicture(result, info, bits);
    ASSERT_EQ(received.result, 0) << LastWindowsHelperFault().toStdString();
    EXPECT_EQ(received.header.biWidth, expected.width);
    EXPECT_EQ(received.header.biHeight, expected.height);
    EXPECT_EQ(received.header.biBitCount, 24);
    ASSERT_GE(received.bits.size(), expected.rows.size());
    EXPECT_EQ(received.bits.left(expected.rows.size()), expected.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPicture,
    ::testing::Values(
        TPictureCase{"ShortFileInMemory", "plain.spi", "colours.wpm", false, true},
        TPictureCase{"LongFileInMemoryThroughThePipe", "plain.spi", "gradient.wpm", false, false},
        TPictureCase{"LongFileInMemoryThroughSharedFiles", "plain.spi", "gradient.wpm", false,
                     true},
        TPictureCase{"FileModeReadByThePlugin", "plain.spi", "gradient.wpm", true, true},
        TPictureCase{"LargeInMemoryThroughSharedFiles", "plain.spi", "large.wpm", false, true},
        TPictureCase{"LargeFixedBlocksThroughSharedFiles", "fixed.spi", "large.wpm", false, true},
        TPictureCase{"LargeThroughThePipe", "plain.spi", "large.wpm", false, false},
        TPictureCase{"FileModeThroughAFileMapping", "filemap.spi", "colours.wpm", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct TProgressLog {
    std::vector<std::pair<int32_t, int32_t>> calls;
    int32_t answer = 0;
};

int32_t logProgress(int32_t done, int32_t total, intptr_t data)
{
    auto *log = reinterpret_cast<TProgressLog *>(data);
    log->calls.emplace_back(done, total);
    return log->answer;
}

TEST_F(WindowsModule, ProgressReachesTheHostAndItsAbortThePlugin)
{
    SKIP_WITHOUT_WINE();
    const std::unique_ptr<TSPIModule> module = OpenWindowsModule(kWin32Plugins + "progress.spi");
    ASSERT_TRUE(module) << LastWindowsHelperFault().toStdString();
    const QByteArray name = QFile::encodeName(kWin32Pictures + "gradient.wpm");

    TProgressLog going;
    HLOCAL info = 0, bits = 0;
    int32_t result =
        module->GetPicture(name.constData(), 0, 0, &info, &bits, logProgress, intptr_t(&going));
    TReceived received = receivedPicture(result, info, bits);
    EXPECT_EQ(received.result, 0);
    ASSERT_GE(going.calls.size(), 2u);
    EXPECT_EQ(going.calls.front(), std::make_pair(0, 33));
    EXPECT_EQ(going.calls.back(), std::make_pair(33, 33));

    TProgressLog stopping;
    stopping.answer = 1;
    result =
        module->GetPicture(name.constData(), 0, 0, &info, &bits, logProgress, intptr_t(&stopping));
    received = receivedPicture(result, info, bits);
    EXPECT_EQ(received.result, 1); // the plug-in's abort
    EXPECT_EQ(stopping.calls.size(), 1u);

    // The helper goes on serving after an abort.
    char buffer[256] = {};
    EXPECT_GT(module->GetPluginInfo(0, buffer, 255), 0);
}

struct TFaultCase {
    const char *name;
    const char *plugin;
    bool inIsSupported;
    friend void PrintTo(const TFaultCase &c, std::ostream *out) { *out << c.name; }
};

class WindowsFault : public WindowsModule, public ::testing::WithParamInterface<TFaultCase>
{
};

TEST_P(WindowsFault, EndsOnlyTheHelperAndTheNextCallWorks)
{
    SKIP_WITHOUT_WINE();
    const TFaultCase &c = GetParam();
    SetWindowsHelperForTesting(testOptions(2000));
    const std::unique_ptr<TSPIModule> plain = OpenWindowsModule(kWin32Plugins + "plain.spi");
    const std::unique_ptr<TSPIModule> faulty = OpenWindowsModule(kWin32Plugins + c.plugin);
    ASSERT_TRUE(plain && faulty) << LastWindowsHelperFault().toStdString();
    const long firstHelper = WindowsHelperProcessId();

    QByteArray picture = readFile(kWin32Pictures + "colours.wpm");
    const int32_t length = int32_t(picture.size());
    picture.resize(2048, '\0');
    if (c.inIsSupported) {
        EXPECT_EQ(faulty->IsSupported("/pictures/colours.wpm", picture.constData()), 0);
    } else {
        HLOCAL info = 0, bits = 0;
        EXPECT_EQ(faulty->GetPicture(picture.constData(), length, 1, &info, &bits, nullptr, 0),
                  SPI_INTERNAL_ERROR);
        EXPECT_EQ(info, 0u);
        EXPECT_EQ(bits, 0u);
    }
    EXPECT_FALSE(LastWindowsHelperFault().isEmpty());
    EXPECT_EQ(WindowsHelperProcessId(), 0);

    // The next call starts a new helper, which loads the plug-in again.
    HLOCAL info = 0, bits = 0;
    const int32_t result =
        plain->GetPicture(picture.constData(), length, 1, &info, &bits, nullptr, 0);
    const TReceived received = receivedPicture(result, info, bits);
    EXPECT_EQ(received.result, 0);
    EXPECT_EQ(received.header.biWidth, 5);
    EXPECT_NE(WindowsHelperProcessId(), 0);
    EXPECT_NE(WindowsHelperProcessId(), firstHelper);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsFault,
                         ::testing::Values(TFaultCase{"CrashInGetPicture", "crash.spi", false},
                                           TFaultCase{"HangInGetPicture", "hang.spi", false},
                                           TFaultCase{"OverReadInIsSupported", "overread.spi",
                                                      true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowsModule, FilesThatAreNoWindowsPluginGiveNoModule)
{
    SKIP_WITHOUT_WINE();
    const testing_support::Sandbox folder;
    const QString text = folder.write("text.spi", "This is a text file, not a plug-in.\n");
    EXPECT_FALSE(OpenWindowsModule(text));
    EXPECT_FALSE(OpenWindowsModule(folder.path() + "/missing.spi"));
    // The helper survives what it could not load.
    EXPECT_TRUE(OpenWindowsModule(kWin32Plugins + "plain.spi"));
}

// The number of a process that has ended.
pid_t endedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST_F(WindowsModule, AHelperStartRemovesTheSharedFilesOfEndedViewers)
{
    SKIP_WITHOUT_WINE();
    const QString ended = QStringLiteral("/dev/shm/zaf-spi32-%1-3-1").arg(endedProcess());
    const QString running = QStringLiteral("/dev/shm/zaf-spi32-%1-3-1").arg(getppid());
    for (const QString &path : {ended, running}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }
    EXPECT_TRUE(OpenWindowsModule(kWin32Plugins + "plain.spi"));
    EXPECT_FALSE(QFile::exists(ended));
    EXPECT_TRUE(QFile::exists(running)) << "a running viewer's file must stay";
    QFile::remove(running);
}

TEST_F(WindowsModule, WithoutTheHelperThereAreNoWindowsPlugins)
{
    TWindowsHelperOptions options = testOptions();
    options.helper = QStringLiteral("/nonexistent/zaf-spi32.exe");
    SetWindowsHelperForTesting(options);
    EXPECT_FALSE(WindowsPluginsAvailable());
    EXPECT_FALSE(OpenWindowsModule(kWin32Plugins + "plain.spi"));
}

} // namespace

// Run once before the tests above (a CTest fixture): makes the shared prefix, which takes Wine
// a while the first time.
TEST(WindowsPrefix, IsMadeOnFirstUse)
{
    SKIP_WITHOUT_WINE();
    SetWindowsHelperForTesting(testOptions(60000));
    EXPECT_TRUE(OpenWindowsModule(kWin32Plugins + "plain.spi"))
        << LastWindowsHelperFault().toStdString();
    EXPECT_TRUE(QFile::exists(QStringLiteral(ZAF_TEST_WINE_PREFIX "/drive_c")));
    SetWindowsHelperForTesting(std::nullopt);
}
