// The per-user registry store: typed values, key paths, and the file it keeps.

#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

// Points the store at a sandbox for one test.
class RegistryStore : public testing::Test
{
  protected:
    void SetUp() override
    {
        const char *old = std::getenv("XDG_CONFIG_HOME");
        if (old)
            saved_ = old;
        hadValue_ = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", sandbox_.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override
    {
        if (hadValue_)
            ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    QString storePath() const { return sandbox_.file("zaf/registry.ini"); }
    QByteArray store() const { return readFile(storePath()); }

    Sandbox sandbox_;

  private:
    std::string saved_;
    bool hadValue_ = false;
};

} // namespace

TEST_F(RegistryStore, LivesUnderTheUsersConfigFolder)
{
    EXPECT_EQ(RegistryStorePath(), storePath());
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(RegistryStorePath(), QDir::homePath() + "/.config/zaf/registry.ini");
}

TEST_F(RegistryStore, TypedValuesRoundTripAndAreStoredAsText)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("\\Software\\Takechin\\Susie\\Plug-in", true));
    registry.WriteString("Path", "/home/me/susie");
    registry.WriteExpandString("Home", "$HOME/pictures");
    registry.WriteInteger("TileWallpaper", -2);
    registry.WriteBinaryData("Blob", QByteArray("\x00\x01\xfe", 3));
    EXPECT_EQ(store(), QByteArray("[Software\\Takechin\\Susie\\Plug-in]\n"
                                  "Path=sz:/home/me/susie\n"
                                  "Home=expand_sz:$HOME/pictures\n"
                                  "TileWallpaper=dword:fffffffe\n"
                                  "Blob=binary:0001fe\n"));

    TRegistry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly("software\\TAKECHIN\\susie\\PLUG-IN\\"));
    EXPECT_EQ(reader.GetDataType("path"), rdString);
    EXPECT_EQ(reader.GetDataType("Home"), rdExpandString);
    EXPECT_EQ(reader.GetDataType("TileWallpaper"), rdInteger);
    EXPECT_EQ(reader.GetDataType("Blob"), rdBinary);
    EXPECT_EQ(reader.GetDataType("Nothing"), rdUnknown);
    EXPECT_EQ(reader.ReadString("PATH"), QStringLiteral("/home/me/susie"));
    EXPECT_EQ(reader.ReadString("Home"), QStringLiteral("$HOME/pictures"));
    EXPECT_EQ(reader.ReadInteger("TileWallpaper"), -2);
    EXPECT_EQ(reader.ReadBinaryData("Blob"), QByteArray("\x00\x01\xfe", 3));
    EXPECT_EQ(reader.ReadString("Nothing"), QString());
    EXPECT_THROW(reader.ReadInteger("Path"), ERegistryException);
    EXPECT_THROW(reader.ReadInteger("Nothing"), ERegistryException);
    EXPECT_THROW(reader.ReadString("TileWallpaper"), ERegistryException);
    EXPECT_THROW(reader.WriteString("Path", "x"), ERegistryException);
}

TEST_F(RegistryStore, OddNamesAndTextsStayOnTheirOwnLine)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Control Panel\\Desktop", true));
    const QString text = QStringLiteral("\uFEFF 100% 写真\nLine=two ");
    registry.WriteString("a=b", text);
    registry.WriteString("", "default");
    registry.WriteString("@", "at");
    EXPECT_EQ(store().count('\n'), 4);
    EXPECT_EQ(registry.ReadString("a=b"), text);
    EXPECT_EQ(registry.ReadString(""), QStringLiteral("default"));
    EXPECT_EQ(registry.ReadString("@"), QStringLiteral("at"));
    EXPECT_FALSE(registry.ValueExists("Line"));
}

TEST_F(RegistryStore, KeysAreFoundOnlyWhereTheyExist)
{
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey("Software\\Missing", false));
    EXPECT_FALSE(QFile::exists(storePath()));
    ASSERT_TRUE(registry.OpenKey("Software\\Deep\\Key", true));
    registry.CloseKey();
    EXPECT_TRUE(registry.KeyExists("software\\deep"));
    ASSERT_TRUE(registry.OpenKey("Software", false));
    ASSERT_TRUE(registry.OpenKey("Deep", false)); // relative to the open key
    EXPECT_EQ(registry.CurrentPath(), QStringLiteral("Software\\Deep"));
}

TEST_F(RegistryStore, DeletingAValueKeepsTheRestOfAHandWrittenStore)
{
    sandbox_.write("zaf/registry.ini", "# notes of mine\n"
                                       "[Software\\A]\n"
                                       "Bad=dword:zz\n"
                                       "Odd=binary:abc\n"
                                       "NoType=plain\n"
                                       "Gone=sz:x\n"
                                       "[Software\\B]\n"
                                       "n=dword:14\n");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\A", false));
    EXPECT_EQ(registry.GetDataType("Bad"), rdUnknown);
    EXPECT_EQ(registry.GetDataType("Odd"), rdUnknown);
    EXPECT_EQ(registry.GetDataType("NoType"), rdUnknown);
    EXPECT_TRUE(registry.DeleteValue("gone"));
    EXPECT_FALSE(registry.DeleteValue("gone"));
    EXPECT_EQ(store(), QByteArray("# notes of mine\n"
                                  "[Software\\A]\n"
                                  "Bad=dword:zz\n"
                                  "Odd=binary:abc\n"
                                  "NoType=plain\n"
                                  "[Software\\B]\n"
                                  "n=dword:14\n"));
    ASSERT_TRUE(registry.OpenKey("\\Software\\B", false));
    EXPECT_EQ(registry.ReadInteger("N"), 20);
}

TEST_F(RegistryStore, RefusedWriteRaisesAndLeavesTheStoreAsItWas)
{
    const QByteArray before = "[Software\\A]\nKeep=sz:me\n";
    sandbox_.write("zaf/registry.ini", before);
    ASSERT_EQ(::chmod(QFile::encodeName(storePath()).constData(), 0444), 0);
    // Root may write any file; the store is then written as an ordinary user in a folder open to
    // all.
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(QFile::encodeName(sandbox_.file("zaf")).constData(), 0777);
        ::setfsuid(65534);
    }
    TRegistry registry;
    QString message;
    try {
        registry.OpenKey("Software\\A", false);
        registry.WriteString("Keep", "changed");
    } catch (const ERegistryException &error) {
        message = error.Message();
    }
    if (root)
        ::setfsuid(0);
    EXPECT_EQ(message, storePath() + QStringLiteral(" に書き込めません"));
    EXPECT_EQ(store(), before);
    EXPECT_EQ(QDir(sandbox_.file("zaf")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"registry.ini"}));
}

TEST_F(RegistryStore, RegIniFileReadsSectionsBelowItsBaseKey)
{
    TRegIniFile ini("Software\\Takechin\\Susie");
    EXPECT_EQ(ini.ReadString("Plug-in", "Path", "none"), QStringLiteral("none"));
    ini.WriteString("Plug-in", "Path", "/opt/spi");
    ini.WriteInteger("Plug-in", "Count", 3);
    EXPECT_EQ(ini.ReadString("plug-in", "path", "none"), QStringLiteral("/opt/spi"));
    EXPECT_EQ(ini.ReadInteger("Plug-in", "Count", 0), 3);
    EXPECT_EQ(store(), QByteArray("[Software\\Takechin\\Susie\\Plug-in]\n"
                                  "Path=sz:/opt/spi\n"
                                  "Count=sz:3\n"));
}

// The stores the fuzzer kept: every value that decodes encodes back to the same value.
TEST(RegistryValues, FuzzerInputsRoundTripTheirValues)
{
    const QDir regressions(QStringLiteral(ZAF_SOURCE_DIR "/tests/fuzz/regressions/registry"));
    const QStringList files = regressions.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        const ini::Document store = ini::Document::Parse(readFile(regressions.filePath(file)));
        for (const QString &section : store.Sections())
            for (const QString &name : store.Keys(section)) {
                SCOPED_TRACE((file + u' ' + section + u' ' + name).toStdString());
                const std::optional<QString> stored = store.Value(section, name);
                ASSERT_TRUE(stored);
                const registry_store::Value value = registry_store::Decode(*stored);
                if (value.type == rdUnknown)
                    continue;
                const registry_store::Value again =
                    registry_store::Decode(registry_store::Encode(value));
                EXPECT_EQ(again.type, value.type);
                EXPECT_EQ(again.text, value.text);
                EXPECT_EQ(again.dword, value.dword);
                EXPECT_EQ(again.binary, value.binary);
            }
    }
}
