#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "platform/FileListBox.h"
#include "platform/FileNames.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

using testing_support::Sandbox;

namespace
{

QStringList itemsOf(const TFileListBox &list)
{
    QStringList items;
    for (int i = 0; i < list.Count(); ++i)
        items << list.Items(i);
    return items;
}

void touch(const Sandbox &sandbox, const QStringList &names)
{
    for (const QString &name : names)
        sandbox.write(name, "x");
}

// A folder with a little of everything a listing must sort out.
class MixedFolder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        touch(sandbox, {"IMG_0001.JPG", "b.jpeg", "c.Png", "notes.txt", "README", ".hidden.jpg",
                        "x.jpg.bak"});
        QDir(sandbox.path()).mkdir("folder.jpg");
        QFile::link(sandbox.file("b.jpeg"), sandbox.file("link.jpg"));
        QFile::link(sandbox.file("folder.jpg"), sandbox.file("linked-folder.jpg"));
        QFile::link(sandbox.file("missing"), sandbox.file("dangling.jpg"));
        ASSERT_EQ(mkfifo(QFile::encodeName(sandbox.file("pipe.jpg")).constData(), 0600), 0);
        list.SetDirectory(sandbox.path());
    }

    Sandbox sandbox;
    TFileListBox list;
};

struct MaskCase {
    const char *mask;
    QStringList items;
};

void PrintTo(const MaskCase &c, std::ostream *os)
{
    *os << c.mask;
}

class MaskTest : public MixedFolder, public ::testing::WithParamInterface<MaskCase>
{
};

TEST_P(MaskTest, ListsThePlainFilesTheMaskCovers)
{
    list.SetMask(QString::fromUtf8(GetParam().mask));
    EXPECT_EQ(itemsOf(list), GetParam().items);
    EXPECT_EQ(list.ItemIndex(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    FileList, MaskTest,
    ::testing::Values(
        // Folders, links to folders, dangling links, FIFOs and hidden files are never listed.
        MaskCase{
            "*.*",
            {"b.jpeg", "c.Png", "IMG_0001.JPG", "link.jpg", "notes.txt", "README", "x.jpg.bak"}},
        MaskCase{"*.jpg", {"IMG_0001.JPG", "link.jpg"}},
        MaskCase{"*.JPEG;*.png", {"b.jpeg", "c.Png"}},
        MaskCase{"*.jpg;*.jpeg;*.jpg", {"b.jpeg", "IMG_0001.JPG", "link.jpg"}},
        MaskCase{"?.png", {"c.Png"}}, MaskCase{"img_*1.*", {"IMG_0001.JPG"}},
        MaskCase{
            "*",
            {"b.jpeg", "c.Png", "IMG_0001.JPG", "link.jpg", "notes.txt", "README", "x.jpg.bak"}},
        // A hidden file is listed only by a pattern that asks for a leading dot.
        MaskCase{".hidden.jpg", {".hidden.jpg"}}, MaskCase{"", {}}));

struct OrderCase {
    const char *label;
    QStringList sorted;
};

void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << c.label;
}

class SortOrderTest : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(SortOrderTest, SortsWithoutRegardToCaseTiesByExactName)
{
    Sandbox sandbox;
    QStringList created = GetParam().sorted;
    std::reverse(created.begin(), created.end());
    touch(sandbox, created);
    TFileListBox list;
    list.SetDirectory(sandbox.path());
    EXPECT_EQ(itemsOf(list), GetParam().sorted);
}

INSTANTIATE_TEST_SUITE_P(
    FileList, SortOrderTest,
    ::testing::Values(OrderCase{"case only", {"A.jpg", "a.jpg", "B.jpg", "b.jpg"}},
                      OrderCase{"mixed case", {"alpha.jpg", "Beta.jpg", "delta.jpg", "Gamma.jpg"}},
                      OrderCase{"digits compare as characters",
                                {"img1.jpg", "IMG10.jpg", "img2.jpg", "Img20.jpg"}},
                      OrderCase{"punctuation before letters",
                                {"-x.jpg", "0.jpg", "_x.jpg", "a.jpg", "Z.jpg"}},
                      OrderCase{"non-ASCII by code point of the folded name",
                                {"Zoe.jpg", "ábc.jpg", "Émile.jpg", "émile.jpg", "Ωmega.jpg",
                                 "あ.jpg", "漢字.jpg"}}),
    [](const auto &info) {
        std::string name = info.param.label;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(FileList, ListsAndSelectsNamesThatAreNotUtf8)
{
    Sandbox sandbox;
    touch(sandbox, {"good.jpg"});
    const QByteArray broken = QFile::encodeName(sandbox.path()) + "/bad\xff\xfe.jpg";
    int fd = open(broken.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    TFileListBox list;
    list.SetDirectory(sandbox.path());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(DisplayName(list.Items(0)), QStringLiteral("bad\uFFFD\uFFFD.jpg"));
    EXPECT_EQ(list.Items(1), QStringLiteral("good.jpg"));

    list.SetItemIndex(-1);
    list.SetFileName(FileNameFromBytes(broken.constData()));
    EXPECT_EQ(list.ItemIndex(), 0);
    EXPECT_EQ(FileNameBytes(list.FileName()), broken);
    EXPECT_TRUE(FileExists(list.FileName()));
}

TEST_F(MixedFolder, FileNameIsFolderAndSelectedName)
{
    list.SetMask("*.jpg");
    EXPECT_EQ(list.FileName(), "");
    list.SetItemIndex(1);
    EXPECT_EQ(list.FileName(), sandbox.file("link.jpg"));
    for (int outside : {-5, 2, 3}) {
        list.SetItemIndex(outside);
        EXPECT_EQ(list.ItemIndex(), -1) << outside;
        EXPECT_EQ(list.FileName(), "");
    }
}

TEST(FileList, DirectoryIsCleanedAndTheRootKeepsItsSeparator)
{
    Sandbox sandbox;
    touch(sandbox, {"a.jpg"});
    TFileListBox list;
    list.SetDirectory(sandbox.path() + "//./");
    EXPECT_EQ(list.Directory(), sandbox.path());
    EXPECT_EQ(list.Count(), 1);
    list.SetDirectory("/");
    EXPECT_EQ(list.Directory(), "/");
}

TEST(FileList, UpdateFollowsTheFolderAndKeepsTheSelectedName)
{
    Sandbox sandbox;
    touch(sandbox, {"b.jpg", "c.jpg"});
    TFileListBox list;
    list.SetDirectory(sandbox.path());
    list.SetMask("*.jpg");
    list.SetItemIndex(0);

    touch(sandbox, {"a.jpg", "d.JPG"});
    list.Update();
    EXPECT_EQ(itemsOf(list), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.JPG"}));
    EXPECT_EQ(list.ItemIndex(), 1);
    EXPECT_EQ(list.FileName(), sandbox.file("b.jpg"));

    QFile::remove(sandbox.file("b.jpg"));
    list.Update();
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.ItemIndex(), -1);
}

TEST(FileList, AFolderThatCannotBeReadListsNothing)
{
    TFileListBox list;
    {
        Sandbox sandbox;
        touch(sandbox, {"a.jpg"});
        list.SetDirectory(sandbox.path());
        ASSERT_EQ(list.Count(), 1);
    }
    list.Update();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FileName(), "");
}

// Applying a path.

class ApplyPath : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        touch(sandbox,
              {"a.jpg", "A.JPG", "b.jpg", "c.png", "notes.txt", "sub/inner.jpg", "sub/other.png"});
        list.SetDirectory(sandbox.path());
        list.SetMask("*.jpg;*.png");
    }

    Sandbox sandbox;
    TFileListBox list;
};

TEST_F(ApplyPath, AnEmptyPathOrTheSelectedFileChangesNothing)
{
    list.SetFileName(sandbox.file("b.jpg"));
    ASSERT_EQ(list.ItemIndex(), 2);
    for (const QString &path : {QString(), sandbox.file("b.jpg")}) {
        list.SetFileName(path);
        EXPECT_EQ(list.ItemIndex(), 2);
        EXPECT_EQ(list.Mask(), "*.jpg;*.png");
    }
}

TEST_F(ApplyPath, SelectsTheFileOfExactlyThatName)
{
    for (const char *name : {"A.JPG", "a.jpg", "c.png"}) {
        list.SetFileName(sandbox.file(name));
        EXPECT_EQ(list.FileName(), sandbox.file(name));
    }
    EXPECT_EQ(list.Count(), 4);
}

TEST_F(ApplyPath, AFolderWithOrWithoutSeparatorMovesTheListThere)
{
    for (const QString &path : {sandbox.file("sub"), sandbox.file("sub/")}) {
        list.SetDirectory(sandbox.path());
        list.SetFileName(path);
        EXPECT_EQ(list.Directory(), sandbox.file("sub"));
        EXPECT_EQ(itemsOf(list), (QStringList{"inner.jpg", "other.png"}));
        EXPECT_EQ(list.ItemIndex(), -1);
    }
}

TEST_F(ApplyPath, ANameInAnotherFolderMovesThereAndSelectsIt)
{
    list.SetFileName(sandbox.file("sub/other.png"));
    EXPECT_EQ(list.Directory(), sandbox.file("sub"));
    EXPECT_EQ(list.FileName(), sandbox.file("sub/other.png"));
    list.SetFileName("../b.jpg"); // relative to the list's folder
    EXPECT_EQ(list.FileName(), sandbox.file("b.jpg"));
}

TEST_F(ApplyPath, AWildcardNameBecomesTheMask)
{
    list.SetFileName(sandbox.file("sub/*.PNG"));
    EXPECT_EQ(list.Directory(), sandbox.file("sub"));
    EXPECT_EQ(list.Mask(), "*.PNG");
    EXPECT_EQ(itemsOf(list), QStringList{"other.png"});
    EXPECT_EQ(list.FileName(), "");
}

TEST_F(ApplyPath, AFileTheMaskDoesNotCoverBecomesTheMask)
{
    list.SetFileName(sandbox.file("notes.txt"));
    EXPECT_EQ(list.Mask(), "notes.txt");
    EXPECT_EQ(itemsOf(list), QStringList{"notes.txt"});
    EXPECT_EQ(list.FileName(), sandbox.file("notes.txt"));

    // The mask stays: another folder lists only a file of that name.
    list.SetFileName(sandbox.file("sub"));
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(ApplyPath, AFileMadeSinceTheFolderWasReadIsListedWithTheMaskKept)
{
    ASSERT_EQ(list.Count(), 4);
    touch(sandbox, {"new.jpg"});
    list.SetFileName(sandbox.file("new.jpg"));
    EXPECT_EQ(list.Mask(), "*.jpg;*.png");
    EXPECT_EQ(itemsOf(list), (QStringList{"A.JPG", "a.jpg", "b.jpg", "c.png", "new.jpg"}));
    EXPECT_EQ(list.FileName(), sandbox.file("new.jpg"));
}

TEST_F(ApplyPath, AMissingFileRaisesAfterTheListHasMoved)
{
    struct Case {
        QString path;
        QString folderAfterwards;
    };
    for (const Case &c : {Case{sandbox.file("sub/missing.jpg"), sandbox.file("sub")},
                          Case{sandbox.file("sub/INNER.JPG"), sandbox.file("sub")},
                          Case{sandbox.file("nowhere/a.jpg"), sandbox.path()}}) {
        list.SetDirectory(sandbox.path());
        try {
            list.SetFileName(c.path);
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const EInvalidFileName &error) {
            EXPECT_EQ(error.Message(), "不正なﾌｧｲﾙ名 - " + c.path);
        }
        EXPECT_EQ(list.Directory(), c.folderAfterwards);
        EXPECT_EQ(list.Mask(), "*.jpg;*.png");
        EXPECT_EQ(list.FileName(), "");
    }
}

} // namespace
