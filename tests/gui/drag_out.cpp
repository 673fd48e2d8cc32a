// What a drag of files out of the program carries, with the drag loop replaced by a recorder
// (the real loop under Xvfb is tested end to end).

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "dragout/DRPCOMEX.h"
#include "support/TestSupport.h"

namespace
{

using testing_support::Sandbox;

struct Drag {
    QStringList formats;
    QList<QUrl> urls;
    QString text;
    std::uint32_t allowedEffects = 0;
};

class DragOut : public testing::Test
{
  protected:
    Sandbox sandbox;
    QWidget window;
    TDropSourceEx dropSource{&window};
    std::vector<Drag> drags;

    void SetUp() override
    {
        SetDragLoopForTesting([this](QWidget *, const QMimeData &data, std::uint32_t effects) {
            drags.push_back(Drag{data.formats(), data.urls(), data.text(), effects});
            return DROPEFFECT_COPY;
        });
    }
    void TearDown() override { SetDragLoopForTesting({}); }

    QString File(const QString &name) { return sandbox.write(name, QByteArrayLiteral("picture")); }
};

TEST_F(DragOut, AFileGoesOutAsAFileManagerOffersIt)
{
    const QString path = File(QStringLiteral("写真 #1.jpg"));
    dropSource.DragFile(&window, path);

    ASSERT_EQ(drags.size(), 1u);
    EXPECT_TRUE(drags[0].formats.contains(QStringLiteral("text/uri-list")));
    ASSERT_EQ(drags[0].urls.size(), 1);
    EXPECT_EQ(drags[0].urls[0], QUrl::fromLocalFile(path));
    EXPECT_TRUE(
        drags[0].urls[0].toString(QUrl::FullyEncoded).endsWith("%E5%86%99%E7%9C%9F%20%231.jpg"));
    EXPECT_EQ(drags[0].text, path);
    EXPECT_EQ(drags[0].allowedEffects, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
    EXPECT_EQ(dropSource.DSFileName(), QStringList{path});
}

TEST_F(DragOut, SeveralFilesGoOutInTheirOrder)
{
    const QStringList paths{File(QStringLiteral("b.jpg")), File(QStringLiteral("a.jpg"))};
    dropSource.SetDSFileName(&paths);
    dropSource.SetDSFileName(nullptr);
    dropSource.DragFiles(&window);

    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].urls,
              (QList<QUrl>{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])}));
    EXPECT_EQ(drags[0].text, paths.join(QLatin1Char('\n')));
}

TEST_F(DragOut, AThousandAndTwentyFourPathsAtMost)
{
    const QString path = File(QStringLiteral("a.jpg"));
    const QStringList most(kMaxDragFiles, path);
    dropSource.SetDSFileName(&most);
    dropSource.DragFiles(&window);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].urls.size(), kMaxDragFiles);

    const QStringList tooMany(kMaxDragFiles + 1, path);
    dropSource.SetDSFileName(&tooMany);
    dropSource.DragFiles(&window);
    EXPECT_EQ(drags.size(), 1u);
}

TEST_F(DragOut, EveryFailureStartsNoDrag)
{
    const QString path = File(QStringLiteral("a.jpg"));
    dropSource.DragFile(nullptr, path);                                     // no window
    dropSource.DragFile(&window, QString());                                // no picture shown
    dropSource.DragFile(&window, sandbox.file(QStringLiteral("gone.jpg"))); // deleted or moved
    dropSource.DragFile(&window, QStringLiteral("/"));                      // no parent folder
    const QStringList none;
    dropSource.SetDSFileName(&none);
    dropSource.DragFiles(&window); // no path
    // A later path that is gone fails the whole drag.
    const QStringList partly{path, sandbox.file(QStringLiteral("gone.jpg"))};
    dropSource.SetDSFileName(&partly);
    dropSource.DragFiles(&window);
    EXPECT_TRUE(drags.empty());
}

} // namespace
