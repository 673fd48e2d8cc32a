// The settings file beside the executable: what a run reads from it and what it leaves in it.

#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "settings/ViewerSettings.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

const QByteArray firstRunFile = "[SetUp]\n"
                                "ExitDir=\n"
                                "Time=10\n"
                                "Form2Left=60\n"
                                "Form2Top=60\n"
                                "AutoZoom=1\n"
                                "Center=0\n"
                                "Quality=80\n"
                                "Progressive=0\n"
                                "Panel=3\n"
                                "Del=1\n"
                                "Esc=1\n"
                                "Jpeg=0\n";

TViewerSettings changedSettings()
{
    TViewerSettings settings;
    settings.Form2Top = -7;
    settings.Form2Left = 1500;
    settings.ExitDir = QStringLiteral("/old");
    settings.AutoZoom = false;
    settings.Center = true;
    settings.Time = 0;
    settings.Quality = 55;
    settings.Progressive = true;
    settings.SaveDir = QStringLiteral("/home/me/保存先");
    settings.Panel = -1;
    settings.Del = false;
    settings.Esc = false;
    settings.Jpeg = true;
    return settings;
}

void expectDefaults(const TViewerSettings &settings)
{
    const TViewerSettings defaults;
    EXPECT_EQ(settings.Form2Top, 60);
    EXPECT_EQ(settings.Form2Left, 60);
    EXPECT_EQ(settings.ExitDir, QString());
    EXPECT_TRUE(settings.AutoZoom);
    EXPECT_FALSE(settings.Center);
    EXPECT_EQ(settings.Time, 10);
    EXPECT_EQ(settings.Quality, 80);
    EXPECT_FALSE(settings.Progressive);
    EXPECT_EQ(settings.SaveDir, QString());
    EXPECT_EQ(settings.Panel, 3);
    EXPECT_TRUE(settings.Del);
    EXPECT_TRUE(settings.Esc);
    EXPECT_FALSE(settings.Jpeg);
}

// Makes a folder read-only for the rest of the test. Root ignores folder permissions, so for
// root the file system checks are made as an ordinary user meanwhile.
class ReadOnlyFolder
{
  public:
    explicit ReadOnlyFolder(const QString &folder) : folder_(QFile::encodeName(folder))
    {
        ::chmod(folder_.constData(), 0555);
        if (::geteuid() == 0)
            ::setfsuid(65534);
    }
    ~ReadOnlyFolder()
    {
        if (::geteuid() == 0)
            ::setfsuid(0);
        ::chmod(folder_.constData(), 0755);
    }

  private:
    QByteArray folder_;
};

} // namespace

struct ValueCase {
    const char *line;
    std::function<int(const TViewerSettings &)> field;
    int expected;
};

void PrintTo(const ValueCase &value, std::ostream *out)
{
    *out << value.line;
}

class SettingsValue : public testing::TestWithParam<ValueCase>
{
};

TEST_P(SettingsValue, ReadsAsTheViewerExpects)
{
    Sandbox sandbox;
    const QString ini = sandbox.write("zaf.ini", QByteArray("[SetUp]\n") + GetParam().line + "\n");
    TViewerSettings settings = changedSettings();
    ReadOrCreateSettings(settings, ini);
    EXPECT_EQ(GetParam().field(settings), GetParam().expected);
}

const auto timeOf = [](const TViewerSettings &s) { return s.Time; };
const auto autoZoomOf = [](const TViewerSettings &s) { return int(s.AutoZoom); };
const auto centerOf = [](const TViewerSettings &s) { return int(s.Center); };
const auto topOf = [](const TViewerSettings &s) { return s.Form2Top; };
const auto panelOf = [](const TViewerSettings &s) { return s.Panel; };
const auto qualityOf = [](const TViewerSettings &s) { return s.Quality; };

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsValue,
    testing::Values(ValueCase{"Time=0x14", timeOf, 20}, ValueCase{"Time=0X1e", timeOf, 30},
                    ValueCase{"Time=$14", timeOf, 20}, ValueCase{"Time=ten", timeOf, 10},
                    ValueCase{"Time=", timeOf, 10}, ValueCase{"Time=0x", timeOf, 10},
                    ValueCase{"Time=12abc", timeOf, 10}, ValueCase{"Time=2147483648", timeOf, 10},
                    ValueCase{"time = 4 ", timeOf, 4}, ValueCase{"Quality=\"75\"", qualityOf, 75},
                    ValueCase{"Form2Top=-30", topOf, -30},
                    ValueCase{"Form2Top=$FFFFFFFF", topOf, -1}, ValueCase{"Panel=9", panelOf, 9},
                    ValueCase{"AutoZoom=2", autoZoomOf, 1}, ValueCase{"AutoZoom=0", autoZoomOf, 0},
                    ValueCase{"AutoZoom=yes", autoZoomOf, 1}, ValueCase{"Center=yes", centerOf, 0},
                    ValueCase{"CENTER=-1", centerOf, 1}));

TEST(SettingsFile, TextsAreTrimmedAndCutAt1023Characters)
{
    Sandbox sandbox;
    const QString longFolder = QStringLiteral("/") + QString(1500, u'写');
    const QString ini = sandbox.write(
        "zaf.ini",
        ("[SetUp]\nExitDir=  /home/me/写真 2024  \nSaveDir=" + longFolder + "\n").toUtf8());
    TViewerSettings settings;
    ReadOrCreateSettings(settings, ini);
    EXPECT_EQ(settings.ExitDir, QStringLiteral("/home/me/写真 2024"));
    EXPECT_EQ(settings.SaveDir, longFolder.left(1023));
}

TEST(SettingsFile, FirstRunCreatesTwelveKeysAndTheFirstExitAddsSaveDir)
{
    Sandbox sandbox;
    const QString ini = sandbox.file("zaf.ini");
    TViewerSettings settings = changedSettings();
    ReadOrCreateSettings(settings, ini);
    expectDefaults(settings);
    EXPECT_EQ(readFile(ini), firstRunFile);

    settings.Form2Top = 120;
    WriteBackSettings(settings, ini, QStringLiteral("/home/me/pictures"));
    EXPECT_EQ(readFile(ini), QByteArray("[SetUp]\n"
                                        "ExitDir=/home/me/pictures\n"
                                        "Time=10\n"
                                        "Form2Left=60\n"
                                        "Form2Top=120\n"
                                        "AutoZoom=1\n"
                                        "Center=0\n"
                                        "Quality=80\n"
                                        "Progressive=0\n"
                                        "Panel=3\n"
                                        "Del=1\n"
                                        "Esc=1\n"
                                        "Jpeg=0\n"
                                        "SaveDir=\n"));
}

TEST(SettingsFile, SectionOnlyReadsDefaultsAndReceivesAllThirteenKeysInWriteOrder)
{
    Sandbox sandbox;
    const QString ini = sandbox.write("zaf.ini", "[SetUp]\n");
    TViewerSettings settings = changedSettings();
    ReadOrCreateSettings(settings, ini);
    expectDefaults(settings);

    WriteBackSettings(changedSettings(), ini, QStringLiteral("/pictures"));
    EXPECT_EQ(readFile(ini), QString("[SetUp]\n"
                                     "Time=0\n"
                                     "ExitDir=/pictures\n"
                                     "Form2Left=1500\n"
                                     "Form2Top=-7\n"
                                     "AutoZoom=0\n"
                                     "Center=1\n"
                                     "Quality=55\n"
                                     "Progressive=1\n"
                                     "SaveDir=/home/me/保存先\n"
                                     "Panel=-1\n"
                                     "Del=0\n"
                                     "Esc=0\n"
                                     "Jpeg=1\n")
                                 .toUtf8());

    TViewerSettings reread;
    ReadOrCreateSettings(reread, ini);
    EXPECT_EQ(reread.SaveDir, QStringLiteral("/home/me/保存先"));
    EXPECT_EQ(reread.Form2Left, 1500);
    EXPECT_TRUE(reread.Jpeg);
}

TEST(SettingsFile, WriteBackKeepsTheUsersOwnLinesAndSections)
{
    Sandbox sandbox;
    const QString ini = sandbox.write("zaf.ini", "; my viewer\n"
                                                 "[Mine]\n"
                                                 "Time=999\n"
                                                 "\n"
                                                 "[setup]\n"
                                                 "time = 4\n"
                                                 "Note=keep me\n"
                                                 "not a key line\n"
                                                 "\n"
                                                 "[Other]\n"
                                                 "x=1\n");
    TViewerSettings settings;
    ReadOrCreateSettings(settings, ini);
    EXPECT_EQ(settings.Time, 4);

    WriteBackSettings(settings, ini, QStringLiteral("/p"));
    EXPECT_EQ(readFile(ini), QByteArray("; my viewer\n"
                                        "[Mine]\n"
                                        "Time=999\n"
                                        "\n"
                                        "[setup]\n"
                                        "time=4\n"
                                        "Note=keep me\n"
                                        "not a key line\n"
                                        "ExitDir=/p\n"
                                        "Form2Left=60\n"
                                        "Form2Top=60\n"
                                        "AutoZoom=1\n"
                                        "Center=0\n"
                                        "Quality=80\n"
                                        "Progressive=0\n"
                                        "SaveDir=\n"
                                        "Panel=3\n"
                                        "Del=1\n"
                                        "Esc=1\n"
                                        "Jpeg=0\n"
                                        "\n"
                                        "[Other]\n"
                                        "x=1\n"));
}

TEST(SettingsFile, AFolderLineBreakCannotAddKeysToTheFile)
{
    Sandbox sandbox;
    const QString ini = sandbox.write("zaf.ini", "[SetUp]\n");
    WriteBackSettings(TViewerSettings(), ini, QStringLiteral("/tmp/odd\nTime=0"));
    TViewerSettings settings;
    ReadOrCreateSettings(settings, ini);
    EXPECT_EQ(settings.ExitDir, QStringLiteral("/tmp/odd"));
    EXPECT_EQ(settings.Time, 10);
}

TEST(SettingsFile, ReadOnlyFolderAtFirstRunReportsThePathAndKeepsDefaults)
{
    Sandbox sandbox;
    const QString ini = sandbox.file("zaf.ini");
    TViewerSettings settings = changedSettings();
    {
        ReadOnlyFolder readOnly(sandbox.path());
        try {
            ReadOrCreateSettings(settings, ini);
            ADD_FAILURE() << "no error raised";
        } catch (const EIniFileException &error) {
            EXPECT_EQ(error.Message(), ini + QStringLiteral(" に書き込めません"));
        }
    }
    expectDefaults(settings);
    EXPECT_FALSE(QFile::exists(ini));
}

TEST(SettingsFile, RefusedWriteBackRaisesAndLeavesTheFileAsItWas)
{
    Sandbox sandbox;
    const QString ini = sandbox.write("zaf.ini", firstRunFile);
    {
        ReadOnlyFolder readOnly(sandbox.path());
        EXPECT_THROW(WriteBackSettings(changedSettings(), ini, QStringLiteral("/p")),
                     EIniFileException);
    }
    EXPECT_EQ(readFile(ini), firstRunFile);
}

// Where the settings file goes, for a program folder and a configuration folder that can or
// cannot be written.
struct PlaceCase {
    const char *name;
    bool programFolderWritable;
    bool configFolderWritable;
    const char *expected; // relative to the sandbox
};

void PrintTo(const PlaceCase &value, std::ostream *out)
{
    *out << value.name;
}

class SettingsPlace : public testing::TestWithParam<PlaceCase>
{
};

TEST_P(SettingsPlace, IsBesideTheExecutableWhenThatFolderCanBeWritten)
{
    const PlaceCase &place = GetParam();
    Sandbox sandbox;
    ::chmod(QFile::encodeName(sandbox.path()).constData(), 0755);
    QDir(sandbox.path()).mkpath(QStringLiteral("prog"));
    QDir(sandbox.path()).mkpath(QStringLiteral("config"));
    ::chmod(QFile::encodeName(sandbox.file(QStringLiteral("config"))).constData(), 0777);
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.file(QStringLiteral("config"))));
    SetExePathForTesting(sandbox.file(QStringLiteral("prog/viewer.bin")));

    QString path;
    {
        const QByteArray config = QFile::encodeName(sandbox.file(QStringLiteral("config")));
        if (!place.configFolderWritable)
            ::chmod(config.constData(), 0555);
        std::optional<ReadOnlyFolder> program;
        if (!place.programFolderWritable)
            program.emplace(sandbox.file(QStringLiteral("prog")));
        path = SettingsFilePath();
        program.reset();
        ::chmod(config.constData(), 0777);
    }
    SetExePathForTesting(std::nullopt);
    qputenv("XDG_CONFIG_HOME", oldConfig);

    EXPECT_EQ(path, sandbox.file(QString::fromUtf8(place.expected)));
    EXPECT_EQ(DirectoryExists(ExtractFileDir(path)), true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPlace,
    testing::Values(PlaceCase{"writable", true, true, "prog/viewer.ini"},
                    PlaceCase{"systemWide", false, true, "config/zaf/viewer.ini"},
                    PlaceCase{"neither", false, false, "prog/viewer.ini"}),
    [](const testing::TestParamInfo<PlaceCase> &info) { return std::string(info.param.name); });

TEST(SettingsPlace, AFolderUnderUsrIsTheSystemsEvenForRoot)
{
    Sandbox sandbox;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.path()));
    SetExePathForTesting(QStringLiteral("/usr/lib/zaf/zaf"));
    const QString path = SettingsFilePath();
    SetExePathForTesting(std::nullopt);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(path, sandbox.file(QStringLiteral("zaf/zaf.ini")));
}
