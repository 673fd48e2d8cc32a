// The picture list and the slideshow without a window: steps over a real folder, which buttons a
// position leaves enabled, the timer's rules, and what a change of the folder does to the position.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include "app/PictureList.h"
#include "app/Slideshow.h"
#include "support/TestSupport.h"

using testing_support::Sandbox;

namespace
{

// The timer needs the thread's event dispatcher that an application object brings.
class ModelTest : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "unit_slideshow_model";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    // A folder of four pictures a.bmp … d.bmp, listed with the mask "*.bmp".
    void SetUp() override
    {
        for (const char *name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
            folder.write(QString::fromLatin1(name), "BM");
        list.Files().SetMask(QStringLiteral("*.bmp"));
        list.Files().SetDirectory(folder.path());
    }

    QString shown() const
    {
        return list.Index() < 0 ? QString() : list.Files().Items(list.Index());
    }

    Sandbox folder;
    TPictureList list;
};

enum class Event { Next, Back, First, Last };

struct StepCase {
    const char *name;
    int files; // the first n of a … d
    int index; // before the step
    Event event;
    int nowIndex;
    bool shows; // whether the panel goes on to show the selection (first and last always do)
    bool back;  // the back, backward and first buttons enabled
    bool forward;
};

void PrintTo(const StepCase &value, std::ostream *out)
{
    *out << value.name;
}

class Stepping : public ModelTest, public testing::WithParamInterface<StepCase>
{
};

TEST_P(Stepping, MovesAndSetsTheButtons)
{
    const StepCase &c = GetParam();
    for (int n = c.files; n < 4; ++n)
        ASSERT_TRUE(QFile::remove(folder.file(QString(QChar(u'a' + n)) + ".bmp")));
    list.Files().Update();
    ASSERT_EQ(list.Count(), c.files);
    list.Files().SetItemIndex(c.index);

    bool shows = true;
    switch (c.event) {
    case Event::Next:
        shows = list.Next();
        break;
    case Event::Back:
        shows = list.Back();
        break;
    case Event::First:
        list.First();
        break;
    case Event::Last:
        list.Last();
        break;
    }
    EXPECT_EQ(list.Index(), c.nowIndex);
    EXPECT_EQ(shows, c.shows);
    EXPECT_EQ(list.CanGoBack(), c.back);
    EXPECT_EQ(list.CanGoForward(), c.forward);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stepping,
    testing::Values(
        StepCase{"NextWithNothingShownShowsTheFirst", 4, -1, Event::Next, 0, true, false, true},
        StepCase{"NextInTheMiddle", 4, 1, Event::Next, 2, true, true, true},
        StepCase{"NextOntoTheLast", 4, 2, Event::Next, 3, true, true, false},
        StepCase{"NextAtTheLastStays", 4, 3, Event::Next, 3, false, true, false},
        StepCase{"BackAtTheFirstStays", 4, 0, Event::Back, 0, false, false, true},
        StepCase{"BackWithNothingShownStays", 4, -1, Event::Back, -1, false, true, true},
        StepCase{"First", 4, 2, Event::First, 0, true, false, true},
        StepCase{"Last", 4, 1, Event::Last, 3, true, true, false},
        StepCase{"OnePictureClosesBothWays", 1, -1, Event::Next, 0, true, false, false},
        StepCase{"NextOnAnEmptyListStays", 0, -1, Event::Next, -1, false, true, false},
        StepCase{"LastOnAnEmptyListSelectsNothing", 0, -1, Event::Last, -1, true, true, false}),
    [](const testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

struct FolderCase {
    const char *name;
    int shown; // index of the shown picture, -1: nothing shown yet
    QStringList removed;
    QStringList added;
    TPictureList::TFolderChange change;
    const char *nowSelected; // empty: nothing selected
};

void PrintTo(const FolderCase &value, std::ostream *out)
{
    *out << value.name;
}

class FolderChanges : public ModelTest, public testing::WithParamInterface<FolderCase>
{
};

TEST_P(FolderChanges, KeepOrMoveThePosition)
{
    const FolderCase &c = GetParam();
    list.Files().SetItemIndex(c.shown);
    const QString shownFile = c.shown < 0 ? QString() : list.FileName();
    for (const QString &name : c.removed)
        ASSERT_TRUE(QFile::remove(folder.file(name)));
    for (const QString &name : c.added)
        folder.write(name, "BM");

    EXPECT_EQ(list.FolderChanged(shownFile), c.change);
    EXPECT_EQ(shown(), QString::fromLatin1(c.nowSelected));
}

using Change = TPictureList::TFolderChange;

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderChanges,
    testing::Values(
        FolderCase{"AddedBeforeTheShownOne", 1, {}, {"a0.bmp"}, Change::Reselected, "b.bmp"},
        FolderCase{"AddedBehindTheLast", 3, {}, {"e.bmp"}, Change::Reselected, "d.bmp"},
        FolderCase{"ShownOneDeleted", 1, {"b.bmp"}, {}, Change::MovedOn, "c.bmp"},
        FolderCase{"LastOneDeleted", 3, {"d.bmp"}, {}, Change::MovedOn, "c.bmp"},
        FolderCase{"SeveralDeletedFromTheEnd",
                   3,
                   {"b.bmp", "c.bmp", "d.bmp"},
                   {},
                   Change::MovedOn,
                   "a.bmp"},
        FolderCase{
            "EveryOneDeleted", 2, {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}, {}, Change::Emptied, ""},
        FolderCase{"NothingShownYet", -1, {"a.bmp"}, {}, Change::Unchanged, ""}),
    [](const testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

TEST_F(ModelTest, OpeningAFolderSelectsItsFirstPicture)
{
    Sandbox other;
    other.write("x.bmp", "BM");
    other.write("y.bmp", "BM");
    EXPECT_TRUE(list.Open(other.path()));
    EXPECT_EQ(list.Directory(), other.path());
    EXPECT_EQ(shown(), "x.bmp");

    Sandbox empty;
    EXPECT_FALSE(list.Open(empty.path()));
    EXPECT_EQ(list.Directory(), empty.path());
    EXPECT_EQ(list.Index(), -1);
}

TEST_F(ModelTest, OpeningWithAMaskListsTheWholeFolderAgain)
{
    list.Files().SetMask(QStringLiteral("c.bmp"));
    EXPECT_TRUE(list.OpenWithMask(folder.file("b.bmp"), QStringLiteral("*.bmp")));
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(shown(), "b.bmp");
}

TEST_F(ModelTest, SlideshowButtonsChooseTheDirectionAndTheTimer)
{
    TSlideshow show;
    // The timer runs from the start, but its ticks step nowhere until a direction is chosen.
    EXPECT_TRUE(show.Timer().Enabled());
    EXPECT_EQ(show.Tick(), TSlideshow::TStep::Stay);

    show.Toggle(TSlideshow::Forward, true);
    EXPECT_TRUE(show.Playing);
    EXPECT_EQ(show.Tick(), TSlideshow::TStep::Next);
    show.Toggle(TSlideshow::Backward, true);
    EXPECT_EQ(show.Direction, TSlideshow::Backward);
    EXPECT_EQ(show.Tick(), TSlideshow::TStep::Back);

    show.Toggle(TSlideshow::Backward, false);
    EXPECT_FALSE(show.Playing);
    EXPECT_FALSE(show.Timer().Enabled());
    // The direction is never reset: a tick still steps backward.
    EXPECT_EQ(show.Tick(), TSlideshow::TStep::Back);

    show.Toggle(TSlideshow::Forward, true);
    show.Stop();
    EXPECT_FALSE(show.Playing);
    EXPECT_FALSE(show.Timer().Enabled());
}

TEST_F(ModelTest, TheTimerRestartsAfterAPictureOnlyWhilePlaying)
{
    TSlideshow show;
    show.Toggle(TSlideshow::Forward, true);
    show.PictureLoading();
    EXPECT_FALSE(show.Timer().Enabled());
    show.PictureShown();
    EXPECT_TRUE(show.Timer().Enabled());

    // Winding down: Playing cleared while the timer runs; the next step's picture leaves it off.
    show.Playing = false;
    EXPECT_TRUE(show.Timer().Enabled());
    EXPECT_EQ(show.Tick(), TSlideshow::TStep::Next);
    show.PictureLoading();
    show.PictureShown();
    EXPECT_FALSE(show.Timer().Enabled());
}

} // namespace
