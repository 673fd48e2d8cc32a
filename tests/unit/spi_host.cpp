// The plug-in host over the test plug-ins of tests/plugins: which files become which kind of
// plug-in, what a search keeps, where it looks, and that refused plug-ins are unloaded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <dlfcn.h>

#include <QDir>
#include <QFile>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "spi/SPIRegister.h"
#include "spi/SPIs.h"
#include "support/TestSupport.h"

namespace
{

QString plugin(const QString &name)
{
    return QStringLiteral(ZAF_TEST_PLUGIN_DIR "/") + name;
}

// Whether the process has the shared object loaded now.
bool isLoaded(const QString &path)
{
    void *handle = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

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

QStringList namesOf(const TSPIs &host)
{
    QStringList names;
    for (int i = 0; i < host.Count(); ++i)
        names << QFileInfo(host.Items(i)->FileName()).fileName();
    return names;
}

} // namespace

struct CreateCase {
    const char *file;
    const char *kind; // "" when CreateSPI gives nothing
    const char *version;
    int extensionEntries;
};

void PrintTo(const CreateCase &c, std::ostream *os)
{
    *os << c.file;
}

class CreateSPITest : public testing::TestWithParam<CreateCase>
{
};

TEST_P(CreateSPITest, BuildsTheClassTheVersionNamesOrNothing)
{
    const CreateCase &c = GetParam();
    const QString path = plugin(QString::fromUtf8(c.file));
    std::unique_ptr<TSPI> spi = CreateSPI(path);
    if (!*c.kind) {
        EXPECT_EQ(spi, nullptr);
        EXPECT_FALSE(isLoaded(path)) << "a file that is no usable plug-in stays unloaded";
        return;
    }
    ASSERT_NE(spi, nullptr);
    EXPECT_EQ(kindOf(*spi), QString::fromUtf8(c.kind));
    EXPECT_EQ(spi->APIVersion(), QString::fromUtf8(c.version));
    EXPECT_EQ(spi->FileName(), path);
    EXPECT_EQ(spi->Extensions().size(), c.extensionEntries);
    EXPECT_EQ(spi->Descriptions().size(), c.extensionEntries);
    EXPECT_EQ(spi->IsKnownKind(), spi->APIVersion() == "00IN" || spi->APIVersion() == "00AM");
    spi.reset();
    EXPECT_FALSE(isLoaded(path)) << "freeing the plug-in releases the probe's load and its own";
}

INSTANTIATE_TEST_SUITE_P(TestPlugins, CreateSPITest,
                         testing::Values(CreateCase{"formats.spi", "TInSPI", "00IN", 5},
                                         CreateCase{"wrongcase.spi", "TSPI", "00in", 1},
                                         CreateCase{"archive.spi", "TAmSPI", "00AM", 1},
                                         CreateCase{"xn.spi", "TXnSPI", "00XN", 1},
                                         CreateCase{"text2only.spi", "TInSPI", "00IN", 0},
                                         CreateCase{"noinfo.spi", "", "", 0},
                                         CreateCase{"nopicture.spi", "", "", 0},
                                         CreateCase{"notelf.spi", "", "", 0},
                                         CreateCase{"missing.spi", "", "", 0}));

TEST(SPI, FailuresNameTheFileAndTheMissingExport)
{
    try {
        TSPI::Create(QStringLiteral("/nowhere/x.spi"));
        FAIL() << "no exception";
    } catch (const ESPIFOpenErrorSPI &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("/nowhere/x.spi:Susie Pluginがロードできませんでした"));
    }

    const QString noPicture = plugin(QStringLiteral("nopicture.spi"));
    try {
        TInSPI::Create(noPicture);
        FAIL() << "no exception";
    } catch (const ESPIInvalidAPI &e) {
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("GetPictureは[%1]では使えないSusie Plugin APIです").arg(noPicture));
    }
    EXPECT_FALSE(isLoaded(noPicture));

    const QString archive = plugin(QStringLiteral("archive.spi"));
    std::unique_ptr<TSPI> spi = CreateSPI(archive);
    ASSERT_NE(spi, nullptr);
    HLOCAL info = 0, bits = 0;
    try {
        spi->GetPicture("", 0, 1, &info, &bits, nullptr, 0);
        FAIL() << "no exception";
    } catch (const ESPIInvalidAPI &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("GetPictureは[%1]では使えないSusie Plugin APIです").arg(archive));
    }
}

TEST(SPIs, OneHostPerProcess)
{
    TSPIs first;
    EXPECT_EQ(TSPIs::Instance(), &first);
    try {
        TSPIs second;
        FAIL() << "a second host was made";
    } catch (const ESPIDupCreateSPIs &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TSPIs は複数生成できません"));
    }
    EXPECT_EQ(TSPIs::Instance(), &first);
}

TEST(SPIs, SearchOfAFolderKeepsImportPluginsInNameOrderAndUnloadsTheRest)
{
    TSPIs host;
    host.SearchOptions = {spsSusieDir, spsAppDir, spsCurrentDir}; // a folder in the mask wins
    QStringList offered;
    host.OnSearch = [&](TSPIs &sender, TSPI &spi, bool &accept) {
        offered << QFileInfo(spi.FileName()).fileName() + QStringLiteral(":") + kindOf(spi);
        AcceptImportPlugins(sender, spi, accept);
    };
    host.Search(plugin(QStringLiteral("*.spi")));

    EXPECT_EQ(offered,
              QStringList({"archive.spi:TAmSPI", "formats.spi:TInSPI", "liar.spi:TInSPI",
                           "Other.SPI:TInSPI", "same1.spi:TInSPI", "same2.spi:TInSPI",
                           "text2only.spi:TInSPI", "wrongcase.spi:TSPI", "xn.spi:TXnSPI"}));
    EXPECT_EQ(namesOf(host), QStringList({"formats.spi", "liar.spi", "Other.SPI", "same1.spi",
                                          "same2.spi", "text2only.spi"}));
    for (const char *refused : {"archive.spi", "wrongcase.spi", "xn.spi"})
        EXPECT_FALSE(isLoaded(plugin(QString::fromLatin1(refused)))) << refused;
    EXPECT_TRUE(isLoaded(plugin(QStringLiteral("same1.spi"))));

    host.Delete(2);
    EXPECT_FALSE(isLoaded(plugin(QStringLiteral("Other.SPI"))));
    host.Clear();
    EXPECT_EQ(host.Count(), 0);
    EXPECT_FALSE(isLoaded(plugin(QStringLiteral("same1.spi"))));
}

TEST(SPIs, AFailingAcceptanceFreesThePluginAndTheSearchGoesOn)
{
    TSPIs host;
    host.OnSearch = [](TSPIs &, TSPI &spi, bool &accept) {
        accept = dynamic_cast<TInSPI *>(&spi) != nullptr;
    };
    host.OnPictureRegister = [](TSPIs &, TInSPI &spi, const QString &, const QString &,
                                TGraphicClass &) {
        if (spi.FileName().endsWith(QStringLiteral("same1.spi")))
            throw EInvalidGraphic(QStringLiteral("登録できません"));
    };
    host.Search(plugin(QStringLiteral("s*.spi")));
    EXPECT_EQ(namesOf(host), QStringList({"same2.spi"}));
    EXPECT_FALSE(isLoaded(plugin(QStringLiteral("same1.spi"))));
}

// The Susie folder of the registry store, the executable's folder and the current folder, in
// that order, all pointing at the test plug-ins.
class SearchOptionsTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        oldConfig_ = qEnvironmentVariable("XDG_CONFIG_HOME");
        hadConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", sandbox_.path().toUtf8());
        oldDir_ = QDir::currentPath();
    }
    void TearDown() override
    {
        QDir::setCurrent(oldDir_);
        SetExePathForTesting(std::nullopt);
        if (hadConfig_)
            qputenv("XDG_CONFIG_HOME", oldConfig_.toUtf8());
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Every plug-in the host offers, by file name, in order.
    QStringList search(TSPIs &host)
    {
        QStringList offered;
        host.OnSearch = [&](TSPIs &sender, TSPI &spi, bool &accept) {
            offered << QFileInfo(spi.FileName()).fileName();
            AcceptImportPlugins(sender, spi, accept);
        };
        host.Search(QStringLiteral("s*.SPI"));
        return offered;
    }

    testing_support::Sandbox sandbox_;
    QString oldConfig_, oldDir_;
    bool hadConfig_ = false;
};

TEST_F(SearchOptionsTest, TheSameFolderTwiceLoadsEachAcceptedPluginOnce)
{
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Takechin\\Susie\\Plug-in"), true));
        registry.WriteString(QStringLiteral("Path"), QStringLiteral(ZAF_TEST_PLUGIN_DIR "/"));
    }
    SetExePathForTesting(plugin(QStringLiteral("zaf")));
    TSPIs host;
    EXPECT_EQ(search(host), QStringList({"same1.spi", "same2.spi"}));
    EXPECT_EQ(namesOf(host), QStringList({"same1.spi", "same2.spi"}));
    EXPECT_EQ(host.Items(0)->FileName(), plugin(QStringLiteral("same1.spi")));
}

TEST_F(SearchOptionsTest, TheSusieFolderComesFromAStringValueOnly)
{
    struct Case {
        const char *name;
        std::function<void(TRegistry &)> write;
        QStringList found;
    };
    const QString dir = QStringLiteral(ZAF_TEST_PLUGIN_DIR);
    const std::vector<Case> cases = {
        {"string", [&](TRegistry &r) { r.WriteString("Path", dir); }, {"same1.spi", "same2.spi"}},
        {"expandable",
         [&](TRegistry &r) { r.WriteExpandString("Path", dir); },
         {"same1.spi", "same2.spi"}},
        {"empty", [&](TRegistry &r) { r.WriteString("Path", ""); }, {}},
        {"number", [&](TRegistry &r) { r.WriteInteger("Path", 7); }, {}},
        {"missing", [&](TRegistry &r) { r.DeleteValue("Path"); }, {}},
    };
    for (const Case &c : cases) {
        {
            TRegistry registry;
            ASSERT_TRUE(
                registry.OpenKey(QStringLiteral("\\Software\\Takechin\\Susie\\Plug-in"), true));
            c.write(registry);
        }
        TSPIs host;
        host.SearchOptions = {spsSusieDir, spsSystemDir, spsWindowsDir};
        EXPECT_EQ(search(host), c.found) << c.name;
    }
}

TEST_F(SearchOptionsTest, TheCurrentFolderAndRefusedPluginsAreOfferedAgain)
{
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(ZAF_TEST_PLUGIN_DIR)));
    SetExePathForTesting(plugin(QStringLiteral("zaf")));
    TSPIs host;
    host.SearchOptions = {spsAppDir, spsCurrentDir};
    QStringList offered;
    host.OnSearch = [&](TSPIs &, TSPI &spi, bool &accept) {
        offered << QFileInfo(spi.FileName()).fileName();
        accept = !spi.FileName().endsWith(QStringLiteral("same2.spi"));
    };
    host.Search(QStringLiteral("same*.spi"));
    EXPECT_EQ(offered, QStringList({"same1.spi", "same2.spi", "same2.spi"}));
    EXPECT_EQ(namesOf(host), QStringList({"same1.spi"}));
}

TEST_F(SearchOptionsTest, AutoSearchOffSearchesNothingWhenLoaded)
{
    SetExePathForTesting(plugin(QStringLiteral("zaf")));
    TSPIs host;
    host.AutoSearch = false;
    host.Loaded();
    EXPECT_EQ(host.Count(), 0);
    host.AutoSearch = true;
    host.OnSearch = AcceptImportPlugins;
    host.Loaded();
    EXPECT_EQ(host.Count(), 6);
}

TEST(SPIs, FolderListingMatchesAsQDirsNameFilterDoes)
{
    testing_support::Sandbox sandbox;
    for (const char *name : {"a.spi", "B.SPI", ".hidden.spi", "c.spi.txt", "dspi"})
        sandbox.write(QString::fromLatin1(name), "x");
    QDir(sandbox.path()).mkdir(QStringLiteral("e.spi"));
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    // The plug-in masks' form is compared directly, any other pattern goes through QDir.
    for (const char *pattern : {"*.spi", "*.SPI", "*spi", "*", "?.spi", "a*", "[ab].spi"}) {
        const QString mask = QString::fromLatin1(pattern);
        const QStringList expected =
            QDir(sandbox.path()).entryList({mask}, QDir::Files, QDir::Unsorted);
        EXPECT_EQ(sorted(SPIFolderFileNames(sandbox.path(), mask)), sorted(expected)) << pattern;
    }
    EXPECT_EQ(sorted(SPIFolderFileNames(sandbox.path(), QStringLiteral("*.spi"))),
              (QStringList{QStringLiteral("B.SPI"), QStringLiteral("a.spi")}));
}

TEST(SPIs, GetSPIsPutsTheLatestDeclaringPluginFirst)
{
    TSPIs host;
    for (const char *name : {"same1.spi", "Other.SPI", "archive.spi", "same2.spi", "formats.spi"})
        host.Add(CreateSPI(plugin(QString::fromLatin1(name))));
    const std::vector<TSPIClass> importers = {SPIClassOf<TInSPI>()};
    auto names = [&](const QString &fileName) {
        QStringList result;
        for (TSPI *spi : host.GetSPIs(importers, fileName))
            result << QFileInfo(spi->FileName()).fileName();
        return result;
    };
    EXPECT_EQ(names("/x/picture.TST"),
              QStringList({"same2.spi", "same1.spi", "Other.SPI", "formats.spi"}));
    EXPECT_EQ(names(".oth"), QStringList({"Other.SPI", "same1.spi", "same2.spi", "formats.spi"}));
    EXPECT_EQ(names("/x.pi/picture"),
              QStringList({"same1.spi", "Other.SPI", "same2.spi", "formats.spi"}));
    EXPECT_EQ(names("a.pi"), QStringList({"formats.spi", "same1.spi", "Other.SPI", "same2.spi"}));
    EXPECT_EQ(host.GetSPIs({SPIClassOf<TLoaderSPI>()}, "").size(), 5u);
}
