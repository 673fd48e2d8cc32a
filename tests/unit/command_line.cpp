#include <gtest/gtest.h>

#include <QDir>

#include "support/TestSupport.h"
#include "view/CommandLine.h"

namespace
{

struct JoinCase {
    QStringList arguments;
    QString path;
};

void PrintTo(const JoinCase &c, std::ostream *os)
{
    *os << '"' << c.arguments.join(QStringLiteral("\" \"")).toStdString() << '"';
}

class JoinArguments : public testing::TestWithParam<JoinCase>
{
};

TEST_P(JoinArguments, GivesOnePath)
{
    EXPECT_EQ(JoinCommandLineArguments(GetParam().arguments), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinArguments,
    testing::Values(
        JoinCase{{"/home/u/My Pictures/a b.jpg"}, "/home/u/My Pictures/a b.jpg"},
        // Unquoted, the shell splits the path at its blanks; they come back as single blanks.
        JoinCase{{"/home/u/My", "Pictures/a", "b.jpg"}, "/home/u/My Pictures/a b.jpg"},
        JoinCase{{"\"/tmp/a b.jpg\""}, "/tmp/a b.jpg"},
        JoinCase{{"\"/tmp/x", "y\"z.jpg"}, "/tmp/x yz.jpg"}, JoinCase{{}, ""}));

TEST(ExpandLongPath, GivesTheListedPathOfAnExistingFile)
{
    testing_support::Sandbox sandbox;
    QDir(sandbox.path()).mkdir("My Pictures");
    const QString picture = sandbox.write("My Pictures/a b.jpg", "x");

    EXPECT_EQ(ExpandLongPath(picture), picture);
    EXPECT_EQ(ExpandLongPath(sandbox.path() + "//My Pictures///a b.jpg"), picture);
    EXPECT_EQ(ExpandLongPath(sandbox.path() + "/My Pictures/"), sandbox.path() + "/My Pictures");
    EXPECT_EQ(ExpandLongPath("/"), "/");
    EXPECT_EQ(ExpandLongPath(""), "");
}

TEST(ExpandLongPath, GivesAMissingPathBackUnchanged)
{
    testing_support::Sandbox sandbox;
    const QString missing = sandbox.path() + "/gone/";
    EXPECT_EQ(ExpandLongPath(missing), missing);
}

TEST(ResolveAgainstFolder, TakesRelativePathsFromTheFolder)
{
    EXPECT_EQ(ResolveAgainstFolder("a.jpg", "/work/pics"), "/work/pics/a.jpg");
    EXPECT_EQ(ResolveAgainstFolder("sub/a b.jpg", "/work/pics"), "/work/pics/sub/a b.jpg");
    EXPECT_EQ(ResolveAgainstFolder("/abs/a.jpg", "/work/pics"), "/abs/a.jpg");
    EXPECT_EQ(ResolveAgainstFolder("", "/work/pics"), "");
}

} // namespace
