// The INI file: the profile functions' reading rules, and what a write leaves on disk.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

TEST(IniFile, NamesMatchWithoutCaseAndValuesAreTrimmed)
{
    Sandbox sandbox;
    const QString path = sandbox.write("a.ini", "Stray=before any section\n"
                                                "[ SetUp ]\n"
                                                "  Folder Name \t=  /home/me/写真  \n"
                                                "Quoted=\"  spaced  \"\n"
                                                "Empty=\n"
                                                "; Hidden=comment\n"
                                                "twice=first\n"
                                                "TWICE=second\n"
                                                "[setup]\n"
                                                "Late=in a second section of the same name\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("setup", "FOLDER NAME", "-"), QStringLiteral("/home/me/写真"));
    EXPECT_EQ(ini.ReadString("SETUP", "quoted", "-"), QStringLiteral("  spaced  "));
    EXPECT_EQ(ini.ReadString("SetUp", "Empty", "-"), QString());
    EXPECT_EQ(ini.ReadString("SetUp", "Twice", "-"), QStringLiteral("first"));
    EXPECT_EQ(ini.ReadString("SetUp", "Hidden", "-"), QStringLiteral("-"));
    EXPECT_EQ(ini.ReadString("SetUp", "Stray", "-"), QStringLiteral("-"));
    EXPECT_EQ(ini.ReadString("SetUp", "Late", "-"), QStringLiteral("-"));
    EXPECT_EQ(ini.ReadString("Missing", "Folder Name", "-"), QStringLiteral("-"));
    EXPECT_TRUE(ini.SectionExists("SETUP"));
    EXPECT_TRUE(ini.ValueExists("setup", "empty"));
    EXPECT_FALSE(ini.ValueExists("setup", "Stray"));
    EXPECT_EQ(ini.ReadSection("SetUp"),
              QStringList({"Folder Name", "Quoted", "Empty", "twice", "TWICE"}));
}

TEST(IniFile, ByteOrderMarkAndWindowsLineBreaksAreKept)
{
    Sandbox sandbox;
    const QString path = sandbox.write("a.ini", "\xEF\xBB\xBF[SetUp]\r\nTime=4\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("SetUp", "Time", 0), 4);
    ini.WriteInteger("SetUp", "Quality", 70);
    EXPECT_EQ(readFile(path), QByteArray("\xEF\xBB\xBF[SetUp]\r\nTime=4\r\nQuality=70\r\n"));
}

TEST(IniFile, WritesReplaceInPlaceAppendToTheSectionAndAddSectionsAtTheEnd)
{
    Sandbox sandbox;
    const QString path = sandbox.write("a.ini", "[A]\n"
                                                "Key = old\n"
                                                "\n"
                                                "[B]\n"
                                                "x=1");
    TIniFile ini(path);
    ini.WriteString("a", "KEY", "new");
    ini.WriteString("A", "Added", " padded ");
    ini.WriteBool("C", "Flag", true);
    EXPECT_EQ(readFile(path), QByteArray("[A]\n"
                                         "Key=new\n"
                                         "Added= padded \n"
                                         "\n"
                                         "[B]\n"
                                         "x=1\n"
                                         "[C]\n"
                                         "Flag=1\n"));
    ini.DeleteKey("A", "Key");
    ini.EraseSection("b");
    EXPECT_EQ(readFile(path), QByteArray("[A]\n"
                                         "Added= padded \n"
                                         "\n"
                                         "[C]\n"
                                         "Flag=1\n"));
}

TEST(IniFile, ReplacingKeepsPermissionsAndSymbolicLinksAndLeavesNoTemporaryFile)
{
    Sandbox sandbox;
    const QString real = sandbox.write("real/zaf.ini", "[SetUp]\n");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QString link = sandbox.file("zaf.ini");
    ASSERT_TRUE(QFile::link(real, link));

    TIniFile(link).WriteInteger("SetUp", "Time", 3);

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(real), QByteArray("[SetUp]\nTime=3\n"));
    struct stat info {
    };
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(sandbox.file("real")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"zaf.ini"}));
}

TEST(IniFile, AWriteThatCannotBeMadeRaisesWithThePath)
{
    Sandbox sandbox;
    sandbox.write("plain", "a file, not a folder");
    const QString path = sandbox.file("plain/zaf.ini");
    try {
        TIniFile(path).WriteString("SetUp", "Time", "1");
        ADD_FAILURE() << "no error raised";
    } catch (const EIniFileException &error) {
        EXPECT_EQ(error.Message(), path + QStringLiteral(" に書き込めません"));
    }
}

TEST(IniFile, AFileTheUserMadeReadOnlyIsNotReplaced)
{
    Sandbox sandbox;
    const QString path = sandbox.write("zaf.ini", "[SetUp]\nTime=4\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    // Root may write any file; the check is then made as an ordinary user in a folder open to all.
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(QFile::encodeName(sandbox.path()).constData(), 0777);
        ::setfsuid(65534);
    }
    EXPECT_THROW(TIniFile(path).WriteInteger("SetUp", "Time", 5), EIniFileException);
    if (root)
        ::setfsuid(0);
    EXPECT_EQ(readFile(path), QByteArray("[SetUp]\nTime=4\n"));
    EXPECT_EQ(QDir(sandbox.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"zaf.ini"}));
}

TEST(IniFile, MalformedBytesReadWithoutHarm)
{
    Sandbox sandbox;
    static const char raw[] =
        "[\n]\n[Set\xff\xfeUp]\n=\n==\n[SetUp\nKey\x00=1\n[SetUp]\nKey=\xc3\n";
    static_assert(sizeof(raw) - 1 == 47);
    const QByteArray bytes(raw, sizeof(raw) - 1);
    const QString path = sandbox.write("a.ini", bytes);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("SetUp", "Key", "-"), QStringLiteral("\uFFFD"));
    ini.WriteString("SetUp", "Key", "2");
    EXPECT_EQ(ini.ReadInteger("SetUp", "Key", 0), 2);
}

// The inputs the fuzzer kept, edited as its target edits them: the written value reads back and
// every other section keeps what it held.
TEST(IniFile, FuzzerInputsKeepWhatTheyHeldAcrossAWrite)
{
    const QDir regressions(QStringLiteral(ZAF_SOURCE_DIR "/tests/fuzz/regressions/ini"));
    const QStringList files = regressions.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray bytes = testing_support::readFile(regressions.filePath(file));
        const ini::Document before = ini::Document::Parse(bytes);
        ini::Document document = ini::Document::Parse(bytes);
        document.SetValue(QStringLiteral("SetUp"), QStringLiteral("Time"), QStringLiteral("10"));
        document.RemoveKey(QStringLiteral("SetUp"), QStringLiteral("Del"));
        const ini::Document after = ini::Document::Parse(document.Serialize());
        EXPECT_EQ(after.Value(QStringLiteral("SetUp"), QStringLiteral("Time")),
                  QStringLiteral("10"));
        EXPECT_FALSE(after.Value(QStringLiteral("SetUp"), QStringLiteral("Del")));
        for (const QString &section : before.Sections()) {
            if (section.compare(QStringLiteral("SetUp"), Qt::CaseInsensitive) == 0)
                continue;
            for (const QString &key : before.Keys(section))
                EXPECT_EQ(after.Value(section, key), before.Value(section, key))
                    << section.toStdString() << " " << key.toStdString();
        }
    }
}
