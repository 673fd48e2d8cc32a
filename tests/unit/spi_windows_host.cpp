// Windows plug-ins in the host beside our own: the same classes by the same version text, the
// same search order, registration and picture loading; their texts remembered between starts;
// and the files skipped without Wine.

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include "platform/IniFile.h"
#include "platform/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"
#include "spi/LocalMemory.h"
#include "spi/SPIAnswerCache.h"
#include "spi/SPIBmp.h"
#include "spi/SPIRegister.h"
#include "spi/SPIs.h"
#include "spi/WindowsModule.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

// Runs Windows plug-ins through the helper under Wine by copying test plug-ins into a sandbox
// folder, letting a TSPIs host search it, and comparing what the host registered, in which order,
// and what pictures it loads. The fixture sets state shared by the whole process: the helper's
// options, the cache folder in XDG_CACHE_HOME and the registered picture classes. Handlers, cache
// folder and copied files must be in place before Search, because the search is when plug-ins are
// opened, offered and registered. Tests about loading go through TPicture or TSPIBitmap, which
// find a plug-in through what the search registered.
const QString kPlugins = QStringLiteral(ZAF_TEST_PLUGIN_DIR "/");
const QString kPictures = QStringLiteral(ZAF_TEST_DATA_DIR "/win32/");
const QString kPlainName = QStringLiteral("ZAF Windows test plug-in plain");

// TSPI is what remains when no cast succeeds, so a plug-in whose version text names no particular
// class, such as "00in", comes out as TSPI.
QString kindOf(const TSPI &spi)
{
    if (dynamic_cast<const TInSPI *>(&spi))
        return QStringLiteral("TInSPI");
    if (dynamic_cast<const TAmSPI *>(&spi))
        return QStringLiteral("TAmSPI");
    if (dynamic_cast<const TXnSPI *>(&spi))
        return QStringLiteral("TXnSPI");
    return QStringLiteral("TSPI");
}

// Drops the folder but keeps the order, so comparing the result checks the order of the plug-ins
// as well as which they are.
QStringList namesOf(const std::vector<TSPI *> &plugins)
{
    QStringList names;
    for (const TSPI *spi : plugins)
        names << QFileInfo(spi->FileName()).fileName();
    return names;
}

QStringList namesOf(const TSPIs &host)
{
    QStringList names;
    for (int i = 0; i < host.Count(); ++i)
        names << QFileInfo(host.Items(i)->FileName()).fileName();
    return names;
}

// A 1 × 1 ZTST picture (tests/plugins/testspi.c), which the Windows plug-ins do not read.
QByteArray ztstPicture()
{
    // The length is given because the data holds zero bytes; taken as a C string it would end
    // after five bytes.
    QByteArray bytes("ZTST\x01\x00\x01\x00\x18\x00\x00\x00\x00\x00\x00\x00", 16);
    // Blue comes first: the picture test reads this pixel back as red 0x10, green 0x20, blue 0x30.
    // The length again keeps the closing zero.
    bytes.append("\x30\x20\x10\x00", 4);
    return bytes;
}

class WindowsPluginHost : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())
            GTEST_SKIP() << "Wine is not installed (scripts/setup --windows-plugins)";
        // One plug-in stands for the whole set here; a set built only in part passes this check
        // and fails later, when a missing file is copied or opened.
        if (!QFile::exists(QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe")) ||
            !QFile::exists(kPlugins + QStringLiteral("win32/plain.spi")))
            GTEST_SKIP() << "the helper or the Windows test plug-ins are not built (no mingw-w64)";
        TWindowsHelperOptions options;
        options.helper = QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe");
        options.prefix = QStringLiteral(ZAF_TEST_WINE_PREFIX);
        SetWindowsHelperForTesting(options);
        // Points the cache into the sandbox before any search, so the tests neither read nor
        // change the texts remembered for the user.
        useCache(QStringLiteral("cache"));
        // QFile::copy does not create folders, so add() needs this one to exist.
        QDir().mkpath(folder());
        RegisterBuiltinGraphicFormats();
        RegisterSPIBitmapClass();
    }
    // Googletest also runs this after a skip in SetUp, so each call here has to work when nothing
    // was registered or set.
    void TearDown() override
    {
        UnregisterSPIBitmapClass();
        SetWindowsHelperForTesting(std::nullopt);
        qunsetenv("XDG_CACHE_HOME");
        // The count is absolute, not compared with one taken in SetUp, so a block left by an
        // earlier test in the same process also fails here.
        EXPECT_EQ(LocalMemory::LiveBlocks(), 0u) << "a block a plug-in handed over was not freed";
    }

    // The folder the searches look in.
    QString folder() const { return sandbox_.file(QStringLiteral("spi")); }
    // Copies a test plug-in into the search folder under another name.
    QString add(const QString &plugin, const QString &name) const
    {
        // QFile::copy does not overwrite, so a name can be used only once in a test.
        const QString path = folder() + u'/' + name;
        EXPECT_TRUE(QFile::copy(kPlugins + plugin, path)) << plugin.toStdString();
        return path;
    }
    // A cache folder of the sandbox, as another start would have it.
    QString useCache(const QString &name) const
    {
        // Only names the file; the folder is not created here. A later call in the same test moves
        // the following searches to another cache.
        const QString path = sandbox_.file(name);
        qputenv("XDG_CACHE_HOME", path.toUtf8());
        return path + QStringLiteral("/zaf/windows-plugins.ini");
    }

    Sandbox sandbox_;
};

} // namespace

struct WindowsCreateCase {
    const char *file;
    const char *kind; // "" when CreateSPI gives nothing
    const char *version;
    int extensionEntries;
};

// Googletest finds this through the argument's namespace, so it has to stay in the same namespace
// as the struct; failures then show the file name instead of raw bytes.
void PrintTo(const WindowsCreateCase &c, std::ostream *os)
{
    *os << c.file;
}

class WindowsCreateSPI : public WindowsPluginHost,
                         public testing::WithParamInterface<WindowsCreateCase>
{
};

TEST_P(WindowsCreateSPI, BuildsTheClassTheVersionNamesOrNothing)
{
    const WindowsCreateCase &c = GetParam();
    QString path;
    if (QLatin1String(c.file) == QLatin1String("truncated")) {
        // Its headers still say DLL, but Wine's loader refuses it.
        path = sandbox_.write(QStringLiteral("truncated.spi"),
                              readFile(kPlugins + QStringLiteral("win32/plain.spi")).left(1024));
    } else {
        path = kPlugins + QStringLiteral("win32/") + QString::fromLatin1(c.file);
    }
    std::unique_ptr<TSPI> spi = CreateSPI(path);
    // An empty kind means that no object is expected; the version and the entry count of such a
    // row are not looked at.
    if (!*c.kind) {
        EXPECT_EQ(spi, nullptr);
        return;
    }
    ASSERT_NE(spi, nullptr);
    EXPECT_EQ(kindOf(*spi), QString::fromLatin1(c.kind));
    EXPECT_EQ(spi->APIVersion(), QString::fromLatin1(c.version));
    EXPECT_EQ(spi->FileName(), path);
    EXPECT_EQ(spi->Extensions().size(), c.extensionEntries);
    EXPECT_EQ(spi->Descriptions().size(), c.extensionEntries);
}

// The "00in" row shows that letter case counts: it still gives an object, but a plain TSPI and not
// a TInSPI.
INSTANTIATE_TEST_SUITE_P(WindowsPlugins, WindowsCreateSPI,
                         testing::Values(WindowsCreateCase{"plain.spi", "TInSPI", "00IN", 1},
                                         WindowsCreateCase{"decorated.spi", "TInSPI", "00IN", 1},
                                         WindowsCreateCase{"wrongcase.spi", "TSPI", "00in", 1},
                                         WindowsCreateCase{"archive.spi", "TAmSPI", "00AM", 1},
                                         WindowsCreateCase{"truncated", "", "", 0}));

struct OrderCase {
    const char *name;
    const char *first;  // copied as a-….spi
    const char *second; // copied as b-….spi
};

void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << c.name;
}

class BothKindsInOrder : public WindowsPluginHost, public testing::WithParamInterface<OrderCase>
{
};

// The prefixes fix the search order as a, b, c. For x.tst the host then answers b, a, c: the later
// of the two that declare the extension comes first, and the one that does not declare it is still
// listed, at the end.
TEST_P(BothKindsInOrder, TheLaterOfTwoDeclaringAnExtensionIsAskedFirst)
{
    const OrderCase &c = GetParam();
    // Takes the folder off, so "win32/ztst.spi" becomes "a-ztst.spi"; a slash left in would name a
    // subfolder that does not exist.
    const QString first = QStringLiteral("a-") + QFileInfo(QString::fromLatin1(c.first)).fileName();
    const QString second =
        QStringLiteral("b-") + QFileInfo(QString::fromLatin1(c.second)).fileName();
    add(QString::fromLatin1(c.first), first);
    add(QString::fromLatin1(c.second), second);
    add(QStringLiteral("win32/plain.spi"), QStringLiteral("c-plain.spi"));

    TSPIs host;
    QStringList registered;
    host.OnSearch = AcceptImportPlugins;
    // Called during Search with a plug-in and one of its extensions. The graphic class is left as
    // it was passed in, so the pictures below still load as TSPIBitmap.
    host.OnPictureRegister = [&](TSPIs &, TInSPI &spi, const QString &extension, const QString &,
                                 TGraphicClass &) {
        registered << QFileInfo(spi.FileName()).fileName() + u':' + extension;
    };
    host.Search(folder() + QStringLiteral("/*.spi"));

    EXPECT_EQ(namesOf(host), (QStringList{first, second, QStringLiteral("c-plain.spi")}));
    EXPECT_EQ(registered,
              (QStringList{first + QStringLiteral(":tst"), second + QStringLiteral(":tst"),
                           QStringLiteral("c-plain.spi:wpm")}));
    EXPECT_EQ(namesOf(host.GetSPIs({SPIClassOf<TInSPI>()}, QStringLiteral("x.tst"))),
              (QStringList{second, first, QStringLiteral("c-plain.spi")}));

    // Whichever kind is asked first, the ZTST picture is read by ours and the PPM by the
    // Windows one.
    TPicture picture;
    picture.LoadFromFile(sandbox_.write(QStringLiteral("x.tst"), ztstPicture()));
    ASSERT_NE(dynamic_cast<TSPIBitmap *>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Graphic()->Width(), 1);
    EXPECT_EQ(static_cast<TSPIBitmap *>(picture.Graphic())->PixelColor(0, 0),
              qRgb(0x10, 0x20, 0x30));
    picture.LoadFromFile(kPictures + QStringLiteral("gradient.wpm"));
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->Width(), 47);
    EXPECT_EQ(picture.Graphic()->Height(), 33);
}

// The rows swap the two kinds, so a host that always preferred ours, or always the Windows ones,
// would fail one of them.
INSTANTIATE_TEST_SUITE_P(
    Folders, BothKindsInOrder,
    testing::Values(OrderCase{"ours then Windows", "same1.spi", "win32/ztst.spi"},
                    OrderCase{"Windows then ours", "win32/ztst.spi", "same1.spi"}));

TEST_F(WindowsPluginHost, ASearchOffersEveryKindAndKeepsImportPluginsOnly)
{
    // Copied in another order than the one expected below, so the sorted result comes from the
    // search and not from the order of creation.
    add(QStringLiteral("win32/archive.spi"), QStringLiteral("archive.spi"));
    add(QStringLiteral("win32/wrongcase.spi"), QStringLiteral("wrongcase.spi"));
    add(QStringLiteral("win32/plain.spi"), QStringLiteral("plain.spi"));
    add(QStringLiteral("xn.spi"), QStringLiteral("xn.spi"));
    TSPIs host;
    QStringList offered;
    host.OnSearch = [&](TSPIs &sender, TSPI &spi, bool &accept) {
        // Noted before the decision, so plug-ins that are then turned down are listed too.
        offered << QFileInfo(spi.FileName()).fileName() + u':' + kindOf(spi);
        AcceptImportPlugins(sender, spi, accept);
    };
    host.Search(folder() + QStringLiteral("/*.spi"));
    EXPECT_EQ(offered,
              (QStringList{QStringLiteral("archive.spi:TAmSPI"), QStringLiteral("plain.spi:TInSPI"),
                           QStringLiteral("wrongcase.spi:TSPI"), QStringLiteral("xn.spi:TXnSPI")}));
    EXPECT_EQ(namesOf(host), QStringList{QStringLiteral("plain.spi")});
    EXPECT_EQ(host.Items(0)->PluginName(), kPlainName);
}

TEST_F(WindowsPluginHost, WithoutWineWindowsPluginsAreSkippedSilently)
{
    add(QStringLiteral("win32/plain.spi"), QStringLiteral("plain.spi"));
    add(QStringLiteral("same1.spi"), QStringLiteral("same1.spi"));
    // SetUp has already found Wine by now, so the path is changed only around the search and put
    // back before the checks and the tests that follow.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", sandbox_.path().toUtf8()); // a folder without wine
    // With no OnSearch handler, the plug-in that can be loaded is kept.
    TSPIs host;
    host.Search(folder() + QStringLiteral("/*.spi"));
    qputenv("PATH", path);
    EXPECT_EQ(namesOf(host), QStringList{QStringLiteral("same1.spi")});
}

TEST_F(WindowsPluginHost, AKnownPluginsTextsComeFromTheCacheUntilItsFileChanges)
{
    const QString plugin = add(QStringLiteral("win32/plain.spi"), QStringLiteral("plain.spi"));
    const QString firstCache = useCache(QStringLiteral("first"));
    {
        // Each block plays one start of the program: its host is gone before the cache is looked
        // at or the next start begins.
        TSPIs host;
        host.Search(folder() + QStringLiteral("/*.spi"));
        ASSERT_EQ(host.Count(), 1);
        EXPECT_EQ(host.Items(0)->PluginName(), kPlainName);
    }
    // What the first start wrote: the plug-in's exports and texts, for this file.
    QByteArray bytes;
    ASSERT_TRUE(ini::ReadFileBytes(firstCache, bytes));
    TSPIAnswerCache cache = TSPIAnswerCache::Parse(bytes);
    const TSPIAnswers *known = cache.Find(TSPIFileIdentity::Of(plugin));
    ASSERT_NE(known, nullptr);
    EXPECT_TRUE(known->Has(TSPIExport::GetPicture));
    EXPECT_FALSE(known->Has(TSPIExport::GetArchiveInfo));
    EXPECT_EQ(known->info.at(0).text, "00IN");
    EXPECT_EQ(known->info.at(1).text, kPlainName.toUtf8());
    EXPECT_EQ(known->info.at(2).text, "*.wpm");

    // Another start with that cache, its name changed there: the name comes from the cache, and
    // the plug-in still reads its pictures.
    TSPIAnswers changed = *known;
    // Entry 1 is the plug-in's name, as checked above. The plug-in itself never gives this text,
    // so seeing it later proves that the cache was used.
    changed.info[1].text = "Remembered name";
    cache.Put(changed);
    const QString secondCache = useCache(QStringLiteral("second"));
    // Needed because useCache only gives the path, and no search has run with this cache yet.
    QDir().mkpath(QFileInfo(secondCache).path());
    ASSERT_TRUE(ini::ReplaceFileAtomically(secondCache, cache.Serialize()));
    {
        TSPIs host;
        host.Search(folder() + QStringLiteral("/*.spi"));
        ASSERT_EQ(host.Count(), 1);
        EXPECT_EQ(host.Items(0)->PluginName(), QStringLiteral("Remembered name"));
        TPicture picture;
        // The cache holds texts but no pixels, so a loaded picture shows that the remembered
        // plug-in really runs.
        picture.LoadFromFile(kPictures + QStringLiteral("colours.wpm"));
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_EQ(picture.Graphic()->Width(), 5);
        EXPECT_EQ(picture.Graphic()->Height(), 3);
    }

    // The file changed: it is asked again.
    struct utimbuf times {
        // The contents and size stay as they were; moving the file's times is enough to make the
        // remembered texts stale. The cache still says "Remembered name", so getting the real name
        // back means the plug-in was asked.
        1000000000, 1000000000
    };
    ASSERT_EQ(::utime(QFile::encodeName(plugin).constData(), &times), 0);
    {
        TSPIs host;
        host.Search(folder() + QStringLiteral("/*.spi"));
        ASSERT_EQ(host.Count(), 1);
        EXPECT_EQ(host.Items(0)->PluginName(), kPlainName);
    }
}

// A PPM of the Windows plug-ins' format, large enough that its bytes and its rows go through
// shared files; its samples a pattern of the position and the seed.
static QByteArray patternPicture(int width, int height, int seed)
{
    // Samples wrap at 256: at pixel 0, 0 seed 0 gives 0, 0, 0 and seed 5 gives 5, 251, 0. The
    // third sample does not depend on the seed. At 700 × 500 the header takes 15 bytes and the
    // samples 1,050,000.
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ppm.append(char(x * 7 + y + seed)).append(char(y * 3 - seed)).append(char(x ^ y));
    return ppm;
}

// As the viewer loads two pictures one after the other from the same buffer, its bytes changed
// in between: each shows the bytes it was read from, though the buffer's address and length
// are the same. No block and no shared file is left.
TEST_F(WindowsPluginHost, EachPictureOfOneBufferShowsItsOwnBytes)
{
    add(QStringLiteral("win32/plain.spi"), QStringLiteral("plain.spi"));
    TSPIs host;
    host.OnSearch = AcceptImportPlugins;
    host.Search(folder() + QStringLiteral("/*.spi"));
    ASSERT_EQ(host.Count(), 1);
    constexpr int kWidth = 700, kHeight = 500;
    QByteArray buffer = patternPicture(kWidth, kHeight, 0);
    for (const int seed : {0, 5}) {
        const QByteArray picture = patternPicture(kWidth, kHeight, seed);
        ASSERT_EQ(picture.size(), buffer.size());
        // Copies into the existing storage; assigning the array would bring another address, and
        // the case under test would be lost. The size check above keeps the copy within bounds.
        std::memcpy(buffer.data(), picture.constData(), std::size_t(picture.size()));
        TSPIBitmap bitmap;
        TMemoryStream stream(buffer.constData(), std::size_t(buffer.size()));
        // No file of this name is written; the pixels can only come from the stream.
        bitmap.LoadFromStreamWithName(stream, sandbox_.file(QStringLiteral("picture.wpm")));
        // Qt's own PPM reader gives the reference, independent of the plug-in.
        const QImage expected = QImage::fromData(picture, "PPM");
        ASSERT_EQ(bitmap.Width(), kWidth);
        ASSERT_EQ(bitmap.Height(), kHeight);
        // The assertion ends the test at the first wrong pixel instead of reporting up to 350,000
        // of them.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(bitmap.PixelColor(x, y), expected.pixel(x, y))
                    << "seed " << seed << ", pixel " << x << ", " << y;
    }
    EXPECT_EQ(LocalMemory::LiveBlocks(), 0u);
    // The file of the plug-ins' data lasts as long as the helper.
    SetWindowsHelperForTesting(std::nullopt);
    // The process number in the pattern leaves out files of other test processes running at the
    // same time.
    const QStringList left = QDir(QStringLiteral("/dev/shm"))
                                 .entryList({QStringLiteral("zaf-spi32-%1-*").arg(getpid())},
                                            QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(left.isEmpty()) << "shared files left: " << left.join(u' ').toStdString();
}
