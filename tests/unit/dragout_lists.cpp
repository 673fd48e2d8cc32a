// The item-ID lists of the drag-out: the list operations over hand-made blocks, and the lists,
// folders and packed child lists made of real paths.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>

#include "dragout/DRPCOMEX.h"
#include "support/TestSupport.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

// An item: its 16-bit byte count (little-endian, counting itself) and the name's bytes.
Bytes Item(const char *name)
{
    const std::size_t length = std::strlen(name);
    Bytes item{std::uint8_t(length + 2), std::uint8_t((length + 2) >> 8)};
    item.insert(item.end(), name, name + length);
    return item;
}

// A list of these items and its terminator.
Bytes List(std::initializer_list<const char *> names)
{
    Bytes list;
    for (const char *name : names) {
        const Bytes item = Item(name);
        list.insert(list.end(), item.begin(), item.end());
    }
    list.push_back(0);
    list.push_back(0);
    return list;
}

Bytes Held(const TIDList &list)
{
    if (!list)
        return {};
    return Bytes(list.get(), list.get() + GetIDListSize(list.get()));
}

struct ListCase {
    const char *what;
    Bytes list;
    int count;
    std::size_t size;
    Bytes first;
    Bytes last;
};

void PrintTo(const ListCase &c, std::ostream *out)
{
    *out << c.what;
}

class IDListOperations : public testing::TestWithParam<ListCase>
{
};

TEST_P(IDListOperations, CountSizeFirstAndLast)
{
    const ListCase &c = GetParam();
    EXPECT_EQ(GetIDCount(c.list.data()), c.count);
    EXPECT_EQ(GetIDListSize(c.list.data()), c.size);
    EXPECT_EQ(Held(CopyFirstID(c.list.data())), c.first);
    EXPECT_EQ(Held(CopyLastID(c.list.data())), c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, IDListOperations,
    testing::Values(ListCase{"the empty list", List({}), 0, 2, List({}), List({})},
                    ListCase{"one item", List({"abc"}), 1, 7, List({"abc"}), List({"abc"})},
                    ListCase{"several items", List({"/", "home", "ann", "a.jpg"}), 4,
                             2 + 3 + 6 + 5 + 7, List({"/"}), List({"a.jpg"})},
                    // Items of odd lengths leave the later counts unaligned.
                    ListCase{"odd lengths", List({"ab", "c", "defg"}), 3, 2 + 4 + 3 + 6,
                             List({"ab"}), List({"defg"})}));

TEST(IDLists, NoneHasNoItems)
{
    EXPECT_EQ(GetIDCount(nullptr), 0);
    EXPECT_EQ(GetIDListSize(nullptr), 0u);
    EXPECT_EQ(CopyFirstID(nullptr), nullptr);
    EXPECT_EQ(CopyLastID(nullptr), nullptr);
    EXPECT_EQ(AllocIDList(0), nullptr);
}

TEST(IDLists, NextIDOrNullStopsBeforeTheTerminator)
{
    const Bytes list = List({"ab", "cde"});
    const std::uint8_t *second = NextIDOrNull(list.data());
    ASSERT_EQ(second, list.data() + 4);
    EXPECT_EQ(NextID(list.data()), second);
    EXPECT_EQ(NextIDOrNull(second), nullptr);
    EXPECT_EQ(NextIDOrNull(list.data() + list.size() - 2), nullptr);
}

TEST(IDLists, ConcatenationKeepsOneTerminator)
{
    const Bytes a = List({"/", "tmp"});
    const Bytes b = List({"x.png"});
    EXPECT_EQ(Held(ConcatIDLists(a.data(), b.data())), List({"/", "tmp", "x.png"}));
    EXPECT_EQ(Held(ConcatIDLists(nullptr, b.data())), b);
    EXPECT_EQ(Held(ConcatIDLists(a.data(), nullptr)), a);
    EXPECT_EQ(Held(ConcatIDLists(nullptr, nullptr)), List({}));
    const TIDList allocated = AllocIDList(5);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(Bytes(allocated.get(), allocated.get() + 5), Bytes(5, 0));
}

// ---- Lists of real paths ----

class PathLists : public testing::Test
{
  protected:
    testing_support::Sandbox sandbox;

    QString File(const QString &name) { return sandbox.write(name, QByteArrayLiteral("picture")); }

    // The items below "/" of the sandbox's own path.
    std::vector<QByteArray> SandboxNames() const
    {
        std::vector<QByteArray> names{QByteArray("/")};
        for (const QByteArray &part : QFile::encodeName(sandbox.path()).split('/'))
            if (!part.isEmpty())
                names.push_back(part);
        return names;
    }

    Bytes ListOf(std::vector<QByteArray> names) const
    {
        Bytes list;
        for (const QByteArray &name : names) {
            const Bytes item = Item(name.constData());
            list.insert(list.end(), item.begin(), item.end());
        }
        list.push_back(0);
        list.push_back(0);
        return list;
    }
};

TEST_F(PathLists, AnExistingPathHasTheRootAndOneItemPerComponent)
{
    const QString path = File(QStringLiteral("写真 1.jpg"));
    std::vector<QByteArray> names = SandboxNames();
    names.push_back(QFile::encodeName(QStringLiteral("写真 1.jpg")));
    EXPECT_EQ(Held(PathToIDList(path)), ListOf(names));
    // Doubled slashes and "." are the same path.
    const QString untidy = sandbox.path() + QStringLiteral("//./写真 1.jpg");
    EXPECT_EQ(Held(PathToIDList(untidy)), ListOf(names));
    // An object in "/" itself has two items.
    EXPECT_EQ(Held(PathToIDList(QStringLiteral("/tmp"))), List({"/", "tmp"}));

    TIDList last;
    ASSERT_TRUE(PathToLastID(path, last));
    EXPECT_EQ(Held(last), ListOf({QFile::encodeName(QStringLiteral("写真 1.jpg"))}));
}

TEST_F(PathLists, PathsThatCannotBeParsedGiveNoList)
{
    for (const QString &path :
         {QString(), sandbox.file(QStringLiteral("gone.jpg")), QStringLiteral("relative/a.jpg"),
          File(QStringLiteral("a.jpg")) + QStringLiteral("/inner")}) {
        EXPECT_EQ(PathToIDList(path), nullptr) << path.toStdString();
        TIDList last;
        EXPECT_FALSE(PathToLastID(path, last));
    }
}

TEST_F(PathLists, TheParentFolderIsTheFolderThatHoldsThePath)
{
    std::unique_ptr<TShellFolder> folder;
    ASSERT_TRUE(PathToParentFolder(File(QStringLiteral("a.jpg")), folder));
    EXPECT_EQ(folder->Path(), QFile::encodeName(sandbox.path()));
    ASSERT_TRUE(PathToParentFolder(QStringLiteral("/tmp"), folder));
    EXPECT_EQ(folder->Path(), QByteArray("/"));

    for (const QString &path :
         {QString(), QStringLiteral("/"), sandbox.file(QStringLiteral("gone.jpg"))}) {
        EXPECT_FALSE(PathToParentFolder(path, folder)) << path.toStdString();
        EXPECT_EQ(folder, nullptr);
    }
}

TEST_F(PathLists, OnlyAFolderThatOpensIsBound)
{
    QDir(sandbox.path()).mkdir(QStringLiteral("inner"));
    File(QStringLiteral("a.jpg"));
    std::unique_ptr<TShellFolder> folder;
    ASSERT_TRUE(PathToParentFolder(sandbox.file(QStringLiteral("a.jpg")), folder));
    EXPECT_NE(folder->BindToObject(List({"inner"}).data()), nullptr);
    EXPECT_EQ(folder->BindToObject(List({"a.jpg"}).data()), nullptr);
    EXPECT_EQ(folder->BindToObject(List({"gone"}).data()), nullptr);
    EXPECT_EQ(folder->BindToObject(List({}).data()), nullptr);
}

TEST_F(PathLists, TheChildListPacksEveryLastItemInOrder)
{
    const QStringList names{File(QStringLiteral("b.jpg")), File(QStringLiteral("a.jpg")),
                            File(QStringLiteral("c d.png"))};
    std::unique_ptr<TShellFolder> folder;
    TIDList packed;
    ASSERT_TRUE(BuildChildList(3, names, folder, packed));
    EXPECT_EQ(folder->Path(), QFile::encodeName(sandbox.path()));
    EXPECT_EQ(Held(packed), List({"b.jpg", "a.jpg", "c d.png"}));

    // One name that cannot be parsed fails the whole list.
    const QStringList broken{names[0], sandbox.file(QStringLiteral("gone.jpg")), names[2]};
    EXPECT_FALSE(BuildChildList(3, broken, folder, packed));
    EXPECT_EQ(packed, nullptr);
}

TEST_F(PathLists, AThousandAndTwentyFourChildrenFitOneList)
{
    const QStringList names(kMaxDragFiles, File(QStringLiteral("a.jpg")));
    std::unique_ptr<TShellFolder> folder;
    TIDList packed;
    ASSERT_TRUE(BuildChildList(kMaxDragFiles, names, folder, packed));
    EXPECT_EQ(GetIDCount(packed.get()), kMaxDragFiles);
    EXPECT_EQ(GetIDListSize(packed.get()), std::size_t(kMaxDragFiles) * (2 + 5) + 2);
}

TEST(DropSource, KeysAndButtonsDecideTheDrag)
{
    struct Case {
        bool escape;
        std::uint32_t keyState;
        HRESULT result;
    };
    for (const Case &c :
         {Case{true, MK_LBUTTON, DRAGDROP_S_CANCEL}, Case{true, 0, DRAGDROP_S_CANCEL},
          Case{false, MK_LBUTTON, S_OK}, Case{false, MK_RBUTTON, S_OK},
          Case{false, MK_LBUTTON | MK_SHIFT, S_OK}, Case{false, MK_MBUTTON, DRAGDROP_S_DROP},
          Case{false, MK_CONTROL, DRAGDROP_S_DROP}, Case{false, 0, DRAGDROP_S_DROP}}) {
        EXPECT_EQ(TDropSourceObject().QueryContinueDrag(c.escape, c.keyState), c.result)
            << c.escape << " " << c.keyState;
    }
    EXPECT_EQ(TDropSourceObject().GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);
}

} // namespace
