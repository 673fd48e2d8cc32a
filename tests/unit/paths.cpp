// File name helpers and the executable's own path.

#include <functional>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "support/TestSupport.h"

struct PathCase {
    const char *name;
    std::function<QString(const QString &)> function;
    const char *input;
    const char *expected;
};

void PrintTo(const PathCase &value, std::ostream *out)
{
    *out << value.name << "(\"" << value.input << "\")";
}

class PathHelper : public testing::TestWithParam<PathCase>
{
};

TEST_P(PathHelper, GivesTheClassLibrarysResult)
{
    EXPECT_EQ(GetParam().function(QString::fromUtf8(GetParam().input)),
              QString::fromUtf8(GetParam().expected));
}

const auto toIni = [](const QString &path) { return ChangeFileExt(path, ".ini"); };

INSTANTIATE_TEST_SUITE_P(
    Table, PathHelper,
    testing::Values(
        PathCase{"ChangeFileExt", toIni, "/opt/zaf/zaf", "/opt/zaf/zaf.ini"},
        PathCase{"ChangeFileExt", toIni, "/opt/zaf.d/zaf", "/opt/zaf.d/zaf.ini"},
        PathCase{"ChangeFileExt", toIni, "/opt/zaf/viewer.bin", "/opt/zaf/viewer.ini"},
        PathCase{"ExtractFilePath", ExtractFilePath, "/home/me/a.jpg", "/home/me/"},
        PathCase{"ExtractFilePath", ExtractFilePath, "a.jpg", ""},
        PathCase{"ExtractFileDir", ExtractFileDir, "/home/me/a.jpg", "/home/me"},
        PathCase{"ExtractFileDir", ExtractFileDir, "/a.jpg", "/"},
        PathCase{"ExtractFileName", ExtractFileName, "/home/me/写真.JPG", "写真.JPG"},
        PathCase{"ExtractFileExt", ExtractFileExt, "/home/me/写真.JPG", ".JPG"},
        PathCase{"ExtractFileExt", ExtractFileExt, "/home/me.d/README", ""},
        PathCase{"ExtractFileExt", ExtractFileExt, "/a/archive.tar.gz", ".gz"},
        PathCase{"IncludeTrailingPathDelimiter", IncludeTrailingPathDelimiter, "/home", "/home/"},
        PathCase{"IncludeTrailingPathDelimiter", IncludeTrailingPathDelimiter, "/", "/"},
        PathCase{"ExcludeTrailingPathDelimiter", ExcludeTrailingPathDelimiter, "/home/", "/home"},
        PathCase{"ExcludeTrailingPathDelimiter", ExcludeTrailingPathDelimiter, "/", "/"}));

TEST(Paths, ExecutablePathIsTheRunningProgramUnlessATestSetsIt)
{
    EXPECT_TRUE(ExePath().endsWith("/unit_paths")) << ExePath().toStdString();
    EXPECT_FALSE(ExeDir().endsWith('/'));
    EXPECT_TRUE(DirectoryExists(ExeDir()));
    EXPECT_TRUE(FileExists(ExePath()));
    EXPECT_FALSE(FileExists(ExeDir()));
    EXPECT_FALSE(DirectoryExists(ExePath()));

    SetExePathForTesting(QStringLiteral("/opt/zaf/zaf"));
    EXPECT_EQ(ExeDir(), QStringLiteral("/opt/zaf"));
    SetExePathForTesting(std::nullopt);
    EXPECT_TRUE(ExePath().endsWith("/unit_paths"));
}
