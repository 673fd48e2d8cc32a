// The road of one picture through the real windows: a folder of twelve pictures on disk, the
// panel's steps and slideshow, the folder watcher's changes, drops, the open dialog, fitting and
// zoom, the picture window's input and the file named on the command line.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QtCore/qtestsupport_core.h>

#include "app/ZafMain.h"
#include "platform/Application.h"
#include "platform/FileListBox.h"
#include "platform/Paths.h"
#include "platform/Screen.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegPrefetch.h"
#include "platform/graphics/Picture.h"
#include "support/TestSupport.h"

using testing_support::folderIsWatched;
#include "view/View.h"
#include "watch/Watch.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stand in the
// global namespace with QSize; in the anonymous namespace below it would not be found. A failed
// size check then prints 101 x 51 instead of raw bytes.
static void PrintTo(const QSize &size, std::ostream *out)
{
    *out << size.width() << " x " << size.height();
}

namespace
{

// The expected counters and gauge limits below ("5/12", "13/13", 11) are written out as literals,
// so a change here means changing them too.
constexpr int kPictureCount = 12;
// The upper limit of one waitFor(), which returns as soon as its condition holds. It is longer
// than the 8 seconds HeldReading holds a worker by default.
constexpr int kDeadlineMs = 10000;

// The n-th picture (1-based) is (100 + n) × (50 + n), so its size tells which one is shown.
QSize pictureSize(int n)
{
    // Picture 12 is 112 × 62, well inside the 934 × 688 window limit of the fitting cases, so a
    // numbered picture is shown unscaled.
    return QSize(100 + n, 50 + n);
}

// ASSERT_TRUE returns from this function only, which must be void for it; a test that called it
// goes on after a failed write.
void writePicture(const QString &path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // The remainder keeps red within QColor's 0 to 255: a width of 2000 gives 208.
    image.fill(QColor(size.width() % 256, 80, 160));
    ASSERT_TRUE(image.save(path, "BMP")) << path.toStdString();
}

// The name comes from the current file, which can be ahead of the picture on view: after a failed
// load it names the new file while the old picture stays. Tests therefore check imageSize() beside
// it.
QString shownName()
{
    return ExtractFileName(Form1->CurrentFile);
}

// This is the size on view, after shrinking or zooming, not the size in the file: a 101 × 50
// picture at 25% gives 25 × 12.
QSize imageSize()
{
    return QSize(Form2->Image1->Width(), Form2->Image1->Height());
}

// Each test gets its own folders, application object and scripted dialogs. SetUp() writes the
// twelve pictures but creates no forms; the test calls start() itself, so it can first add or
// damage files. After that it drives Form1 (the panel) and Form2 (the picture window) directly,
// and waits through waitFor() for whatever comes from timers, the folder watcher or a worker.
class SlideshowTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Settings looked up through this variable land in the sandbox, not in the home folder of
        // whoever runs the tests.
        qputenv("XDG_CONFIG_HOME", program_.file("config").toUtf8());
        RegisterBuiltinGraphicFormats();
        // The expected window sizes rest on this screen: the largest picture area in the fitting
        // cases is 934 × 688, which is 1024 - 90 by 768 - 80.
        SetScreenSizeForTesting(QSize(1024, 768));
        // The program takes this as its own path; start() puts zaf.ini into the same folder. It
        // must be set before the forms are created.
        SetExePathForTesting(program_.file("zaf"));
        application_.Title = QStringLiteral("ZAF Halcyon");
        pictures_ = pictureFolder_.path();
        for (int n = 1; n <= kPictureCount; ++n)
            writePicture(picture(n), pictureSize(n));
    }

    void TearDown() override
    {
        // The forms go first, while the screen size, the program path, the scripted dialogs and
        // the folders they may use are still there. The members are destroyed only after
        // TearDown().
        DestroyApplicationForms();
        // Both overrides outlive the test object, so they are taken back here for the next test.
        SetExePathForTesting(std::nullopt);
        SetScreenSizeForTesting(std::nullopt);
    }

    QString picture(int n) const
    {
        // Two digits with a leading zero make name order equal number order: p02 comes before p10.
        // show() relies on this when it turns n into a list index.
        return pictures_ + QStringLiteral("/p%1.bmp").arg(n, 2, 10, QLatin1Char('0'));
    }
    // The same numbering without the folder, for comparison with shownName().
    static QString name(int n) { return QStringLiteral("p%1.bmp").arg(n, 2, 10, QLatin1Char('0')); }

    // Starts the program with the picture folder as the last run's folder; Time 1 ticks every
    // half second.
    void start(const QStringList &parameters = {}, const QString &extraSettings = {})
    {
        QFile ini(program_.file("zaf.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The extra settings follow the last key of [SetUp] and so belong to that section; each
        // must be a whole line with its own line end, such as "Center=1\n".
        ini.write(("[SetUp]\nExitDir=" + pictures_ + "\nTime=1\nEsc=0\n" + extraSettings).toUtf8());
        // Closing flushes the text to disk, which has to happen before the forms are created and
        // the settings are read.
        ini.close();
        CreateApplicationForms(parameters);
    }

    // Shows the n-th picture as a step to it would.
    void show(int n)
    {
        // List indexes start at 0, so picture 5 is item 4. This holds only while no other file
        // sorts before the pictures.
        Form1->FileListBox1->SetItemIndex(n - 1);
        Form1->ShowCurrentPicture();
        Form1->UpdateButtons();
    }

    // A change on disk made before the watcher has taken up the folder could go unnoticed. Tests
    // that expect a reaction to a file call this first.
    void waitUntilWatched()
    {
        ASSERT_TRUE(waitFor([this] { return folderIsWatched(pictures_); }));
    }

    static bool waitFor(const std::function<bool()> &done)
    {
        // qWaitFor() keeps the event loop running while it polls, so timer ticks, watcher notices
        // and results from workers arrive during the wait. On timeout it returns false, which the
        // caller has to assert.
        return QTest::qWaitFor(done, kDeadlineMs);
    }

    // Members are destroyed in reverse order, so both folders outlast the dialogs and the
    // application object.
    testing_support::Sandbox program_;
    testing_support::Sandbox pictureFolder_;
    QString pictures_;
    TApplication application_;
    // Records messages and open requests and answers the open dialog from a queue, so no real
    // dialog stops a test.
    TScriptedDialogsScope dialogs_;
};

TEST_F(SlideshowTest, StartsInTheLastFolderWithNothingShown)
{
    start();
    EXPECT_EQ(Form1->FileListBox1->Directory(), pictures_);
    EXPECT_EQ(Form1->FileListBox1->Count(), kPictureCount);
    // -1 means that no item is selected. The forward step below goes from there to item 0.
    EXPECT_EQ(Form1->FileListBox1->ItemIndex(), -1);
    // The graphic filter separates its fields with '|'; section 1, counted from 0, is the pattern
    // part after the description.
    EXPECT_EQ(Form1->ListMask, TPicture::GraphicFilter().section(QLatin1Char('|'), 1, 1));
    EXPECT_EQ(Form1->FileListBox1->Mask(), Form1->ListMask);
    EXPECT_FALSE(Form2->isVisible());

    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(1));
    EXPECT_EQ(Form2->Caption(), "ZAF Halycon  " + picture(1));
    EXPECT_EQ(Form1->DirLabel->Caption(), pictures_);
    EXPECT_EQ(Form1->NameLabel->Caption(), name(1));
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/12");
    // The gauge counts from 0 and the label from 1: for the first of twelve pictures the gauge
    // runs to 11 and stands at 0 while the label says 1/12.
    EXPECT_EQ(Form1->Gauge1->Max(), 11);
    EXPECT_EQ(Form1->Gauge1->Position(), 0);
    EXPECT_EQ(imageSize(), pictureSize(1));
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_TRUE(Form2->N1001->isChecked());
    // At the first picture the backward buttons are off and forward stays on; the next test checks
    // the mirror image at the end.
    EXPECT_FALSE(Form1->R_Btn->Enabled());
    EXPECT_FALSE(Form1->TopBt->Enabled());
    EXPECT_TRUE(Form1->F_Btn->Enabled());
}

TEST_F(SlideshowTest, WaitsAtTheEndAndGoesOnWhenAPictureArrives)
{
    start();
    Form1->EndBtClick();
    ASSERT_EQ(shownName(), name(12));
    // Two attempts to step past the end, by button and by the right arrow key (39), both have to
    // leave picture 12 on view.
    Form1->F_BtnClick();
    Form2->KeyDown(39);
    EXPECT_EQ(shownName(), name(12));
    EXPECT_EQ(Form1->CountLabel->Caption(), "12/12");
    EXPECT_FALSE(Form1->F_Btn->Enabled());
    EXPECT_FALSE(Form1->EndBt->Enabled());
    EXPECT_FALSE(Form1->FfBt->Enabled());

    // One step back gives the slideshow a step to make before it reaches the end again.
    Form1->R_BtnClick();
    Form1->FfBt->Click();
    ASSERT_TRUE(waitFor([] { return shownName() == name(12); }));
    EXPECT_TRUE(Form1->Timer1->Enabled()); // waiting at the end

    // The new file sorts after p12, so the waiting slideshow finds it as the next picture. The
    // watcher must be in place before the file is written, or its arrival might be missed.
    waitUntilWatched();
    writePicture(picture(13), pictureSize(13));
    ASSERT_TRUE(waitFor([] { return shownName() == name(13); }));
    EXPECT_EQ(Form1->CountLabel->Caption(), "13/13");
    EXPECT_EQ(imageSize(), pictureSize(13));
}

// Pictures are named by their number at the start, also in nowShown; only the counter reflects the
// shortened list.
struct DeleteCase {
    int shown;
    std::vector<int> deleted;
    int nowShown;
    const char *counter;
};

// GoogleTest uses this to print the parameter in test lists and failure messages.
void PrintTo(const DeleteCase &value, std::ostream *out)
{
    *out << "shown " << value.shown << ", " << value.deleted.size() << " deleted";
}

class DeletingTheShownPicture : public SlideshowTest, public testing::WithParamInterface<DeleteCase>
{
};

TEST_P(DeletingTheShownPicture, MovesTheDisplayOn)
{
    const DeleteCase &c = GetParam();
    start();
    show(c.shown);
    waitUntilWatched();
    for (int n : c.deleted)
        ASSERT_TRUE(QFile::remove(picture(n)));
    // The files go one at a time, so the wait is for the final picture rather than for the first
    // change.
    ASSERT_TRUE(waitFor([&] { return shownName() == name(c.nowShown); }));
    EXPECT_EQ(Form1->CountLabel->Caption(), c.counter);
    EXPECT_EQ(imageSize(), pictureSize(c.nowShown));
}

// With 5 deleted, picture 6 moves up to fifth place among eleven: "5/11". With 12 deleted nothing
// follows, so the display falls back to 11, "11/11".
INSTANTIATE_TEST_SUITE_P(
    Cases, DeletingTheShownPicture,
    testing::Values(DeleteCase{5, {5}, 6, "5/11"}, DeleteCase{12, {12}, 11, "11/11"},
                    // Several vanish from the end at once: the new last picture.
                    DeleteCase{12, {10, 11, 12}, 9, "9/9"}));

TEST_F(SlideshowTest, DeletingEveryPictureEmptiesTheDisplay)
{
    start();
    show(3);
    waitUntilWatched();
    for (int n = 1; n <= kPictureCount; ++n)
        ASSERT_TRUE(QFile::remove(picture(n)));
    ASSERT_TRUE(waitFor([] { return Form1->CountLabel->Caption() == "0/0"; }));
    EXPECT_EQ(Form1->NameLabel->Caption(), "");
    EXPECT_EQ(imageSize(), QSize(0, 0));
    // Running empty through the watcher is silent; only the click on "First" below brings a
    // message.
    EXPECT_TRUE(dialogs_->Messages().empty());

    // "First" on the empty list says so and keeps watching the folder, so that a picture copied
    // in afterwards is shown.
    Guard([] { Form1->TopBtClick(); });
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages().front().text, QStringLiteral("表示する画像がありません"));
    EXPECT_EQ(Form1->DirectoryWatcher1->Directory(), pictures_);
    writePicture(picture(20), pictureSize(20));
    ASSERT_TRUE(waitFor([] { return shownName() == name(20); }));
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/1");
}

TEST_F(SlideshowTest, AFileAddedBeforeTheShownOneKeepsThePicture)
{
    start();
    show(5);
    waitUntilWatched();
    writePicture(pictures_ + "/a00.bmp", QSize(7, 7));
    ASSERT_TRUE(waitFor([] { return Form1->FileListBox1->Count() == kPictureCount + 1; }));
    // a00.bmp sorts before p01.bmp, so picture 5 moves from item 4 to item 5 and the selection has
    // to move with it.
    EXPECT_EQ(Form1->FileListBox1->ItemIndex(), 5);
    EXPECT_EQ(shownName(), name(5));
    // The label is not redrawn when the list grows. The next step brings it up to date: picture 6
    // is now item 6, hence "7/13".
    EXPECT_EQ(Form1->CountLabel->Caption(), "5/12");

    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(6));
    EXPECT_EQ(Form1->CountLabel->Caption(), "7/13");
}

TEST_F(SlideshowTest, OpeningAnUnregisteredFileListsOnlyThatFile)
{
    start();
    show(2);
    const QString notes = pictures_ + "/notes.txt";
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();

    // The queued name is the answer the next open dialog gives, so it must be queued before the
    // click.
    dialogs_->QueueOpen(notes);
    Guard([] { Form1->SpeedButton4Click(); });
    ASSERT_EQ(dialogs_->OpenRequests().size(), 1u);
    const TOpenRequest &request = dialogs_->OpenRequests().front();
    // The dialog starts in the folder of the current picture, with that picture already filled in
    // as the file name.
    EXPECT_EQ(request.initialDir, pictures_ + "/");
    EXPECT_EQ(request.fileName, picture(2));
    EXPECT_TRUE(request.filter.startsWith(QStringLiteral("すべてのﾌｧｲﾙ (")));
    ASSERT_TRUE(bool(request.preview));
    QWidget dialog;
    const TPreviewWidget preview = request.preview(&dialog);
    auto *previewLabel = qobject_cast<QLabel *>(preview.widget);
    // qobject_cast gives null if the preview is no QLabel; the assertion stops the test before the
    // pointer is used.
    ASSERT_NE(previewLabel, nullptr);
    preview.showFile(picture(3));
    EXPECT_FALSE(previewLabel->pixmap().isNull());
    // A file the preview cannot read clears the picture of the file before it instead of leaving
    // it there.
    preview.showFile(notes);
    EXPECT_TRUE(previewLabel->pixmap().isNull());
    // The single message comes from opening the file; previewing the same file just above has
    // added none.
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages().front().text,
              QStringLiteral("拡張子 .txt の画像形式は処理できません"));
    EXPECT_EQ(Form1->FileListBox1->Count(), 1);
    EXPECT_EQ(Form1->CurrentFile, notes);
    EXPECT_EQ(imageSize(), pictureSize(2)); // the previous picture stays

    // A picture opened through the dialog afterwards is shown, and the list again has one entry.
    dialogs_->QueueOpen(picture(3));
    Guard([] { Form1->SpeedButton4Click(); });
    EXPECT_EQ(shownName(), name(3));
    EXPECT_EQ(Form1->FileListBox1->Count(), 1);
}

TEST_F(SlideshowTest, DropsOnThePanelOpenTheLastFileOnce)
{
    start();
    Form1->WMDropFiles({picture(2), picture(3), picture(4)});
    // Of several files dropped together the last is opened, and the list still covers its whole
    // folder, hence "4/12".
    EXPECT_EQ(shownName(), name(4));
    EXPECT_EQ(Form1->CountLabel->Caption(), "4/12");

    // Dropped again, the shown file is not read again: its new content does not appear.
    writePicture(picture(4), QSize(9, 9));
    Form1->WMDropFiles({picture(4)});
    // The file is 9 × 9 by now; the size still being 104 × 54 shows that it was not loaded again.
    EXPECT_EQ(imageSize(), pictureSize(4));
}

TEST_F(SlideshowTest, ADroppedFolderMovesTheListAndStaysThere)
{
    start();
    show(2);
    testing_support::Sandbox other;
    writePicture(other.file("x.bmp"), QSize(20, 10));
    writePicture(other.file("y.bmp"), QSize(30, 10));
    Form1->WMDropFiles({other.path()});
    EXPECT_EQ(Form1->FileListBox1->Directory(), other.path());
    // A dropped folder opens its first picture in name order, x.bmp before y.bmp.
    EXPECT_EQ(Form1->CurrentFile, other.file("x.bmp"));
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/2");
    EXPECT_TRUE(dialogs_->Messages().empty());

    // Emptied, the folder stays the list's folder; a picture copied in is shown from there.
    ASSERT_TRUE(waitFor([&] { return folderIsWatched(other.path()); }));
    ASSERT_TRUE(QFile::remove(other.file("x.bmp")) && QFile::remove(other.file("y.bmp")));
    ASSERT_TRUE(waitFor([] { return Form1->CountLabel->Caption() == "0/0"; }));
    writePicture(other.file("z.bmp"), QSize(40, 10));
    ASSERT_TRUE(waitFor([&] { return Form1->CurrentFile == other.file("z.bmp"); }));
    EXPECT_EQ(Form1->FileListBox1->Directory(), other.path());
}

TEST_F(SlideshowTest, AnEmptyDroppedFolderIsFollowed)
{
    start();
    show(2);
    testing_support::Sandbox other;
    Form1->WMDropFiles({other.path()});
    EXPECT_EQ(Form1->FileListBox1->Directory(), other.path());
    // With nothing to show in the new folder, the list moves there but the old picture stays
    // current.
    EXPECT_EQ(shownName(), name(2));

    // The empty folder must already be watched when z.bmp is written, as only the watcher can
    // bring that file to the display.
    ASSERT_TRUE(waitFor([&] { return folderIsWatched(other.path()); }));
    writePicture(other.file("z.bmp"), QSize(40, 10));
    ASSERT_TRUE(waitFor([&] { return Form1->CurrentFile == other.file("z.bmp"); }));
    EXPECT_EQ(Form1->FileListBox1->Directory(), other.path());
}

TEST_F(SlideshowTest, ForwardPressedWhileBackwardIsDownTakesOver)
{
    start();
    show(6);
    Form1->RrBt->Click();
    EXPECT_TRUE(Form1->RrBt->Down());
    // Direction is 2 for a backward slideshow and 1 for a forward one.
    EXPECT_EQ(Form1->Direction, 2);

    Form1->FfBt->Click();
    EXPECT_FALSE(Form1->RrBt->Down());
    EXPECT_TRUE(Form1->FfBt->Down());
    EXPECT_EQ(Form1->Direction, 1);
    // Waiting for a change of any kind, not for picture 7, makes a step in the wrong direction
    // fail at once as picture 5 instead of as a timeout.
    ASSERT_TRUE(waitFor([] { return shownName() != name(6); }));
    EXPECT_EQ(shownName(), name(7));

    Form1->StopBtnClick();
    // Stopping does three things: it releases the button, clears Playing and switches the timer
    // off. Clearing Playing alone does less, as a later test shows.
    EXPECT_FALSE(Form1->FfBt->Down());
    EXPECT_FALSE(Form1->Playing);
    EXPECT_FALSE(Form1->Timer1->Enabled());
}

TEST_F(SlideshowTest, APictureThatFailsToLoadStopsTheSlideshowThere)
{
    // The file is damaged before start(), so it is in the list as an ordinary picture and fails
    // only when it is loaded.
    QFile broken(picture(6));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("BM broken");
    broken.close();
    start();
    show(5);
    Form1->FfBt->Click();
    ASSERT_TRUE(waitFor([this] { return !dialogs_->Messages().empty(); }));

    // The current file has moved on to the broken picture, while caption, counter and image still
    // belong to picture 5.
    EXPECT_EQ(Form1->CurrentFile, picture(6));
    EXPECT_EQ(Form1->CurrentExt, ".BMP");
    EXPECT_EQ(Form2->Caption(), "ZAF Halycon  " + picture(5));
    EXPECT_EQ(Form1->CountLabel->Caption(), "5/12");
    EXPECT_EQ(imageSize(), pictureSize(5));
    // With the timer off, the failed picture is not tried again at every tick.
    EXPECT_FALSE(Form1->Timer1->Enabled());

    // The list already stands on the broken picture 6, so a forward step goes to 7 and does not
    // load 6 again.
    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(7));
}

TEST_F(SlideshowTest, ClearingPlayingLetsTheSlideshowMakeOneMoreStep)
{
    start();
    show(2);
    Form1->FfBt->Click();
    // Only the flag changes; the running timer is untouched. Its next tick still steps from 2 to 3
    // and then finds the flag cleared, so the timer goes off while the button stays down.
    Form1->Playing = false; // as the help, settings and save buttons do
    ASSERT_TRUE(waitFor([] { return shownName() == name(3); }));
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_TRUE(Form1->FfBt->Down());
}

// The file's size, the size it is shown at and the client area expected of the window; the last
// two differ when the picture is taller than the window can be.
struct FitCase {
    QSize picture;
    QSize image;
    QSize client;
    const char *percent; // empty: not shrunk
};

void PrintTo(const FitCase &value, std::ostream *out)
{
    // The file's size alone names a case, in the form 2000 x 1000.
    PrintTo(value.picture, out);
}

class FittingTheWindow : public SlideshowTest, public testing::WithParamInterface<FitCase>
{
};

TEST_P(FittingTheWindow, ShrinksAndSizesTheWindow)
{
    const FitCase &c = GetParam();
    start();
    const QString path = pictures_ + "/big.bmp";
    writePicture(path, c.picture);
    Form1->WMDropFiles({path});

    EXPECT_EQ(imageSize(), c.image);
    EXPECT_EQ(QSize(Form2->ClientWidth(), Form2->ClientHeight()), c.client);
    // An empty text in the case means the picture is shown at full size, which turns round the
    // expected menu ticks and label colour and leaves the percentage unchecked.
    const bool shrunk = *c.percent != '\0';
    EXPECT_EQ(Form2->AUTO1->isChecked(), shrunk);
    EXPECT_EQ(Form2->N1001->isChecked(), !shrunk);
    EXPECT_EQ(Form1->ParLabel->FontColor(), shrunk ? QColor(Qt::yellow) : QColor(Qt::black));
    if (shrunk) {
        EXPECT_EQ(Form1->ParLabel->Caption(), c.percent);
        EXPECT_EQ(Form1->AutoLabel->Caption(), "AUTO");
    }
}

// The width limit is 934. 934 / 2000 is 0.467, shown as 47%, and 1000 becomes 467. 934 / 1000
// gives 93% and a height of 1868, over the limit of 688, so only the window is cut to 688 and the
// picture keeps its 1868. 900 × 600 is within both limits.
INSTANTIATE_TEST_SUITE_P(Cases, FittingTheWindow,
                         testing::Values(FitCase{{2000, 1000}, {934, 467}, {934, 467}, "47%"},
                                         FitCase{{1000, 2000}, {934, 1868}, {934, 688}, "93%"},
                                         FitCase{{900, 600}, {900, 600}, {900, 600}, ""}));

TEST_F(SlideshowTest, CentringPlacesTheWindowForThePicture)
{
    start({}, "Center=1\n");
    const QString path = pictures_ + "/mid.bmp";
    writePicture(path, QSize(801, 601));
    Form1->WMDropFiles({path});
    // Odd sizes bring the rounding in: (1024 - 801) / 2 is 111 and (768 - 601) / 2 is 83 in whole
    // numbers, and each expected value lies 15 below that.
    EXPECT_EQ(QPoint(Form2->Left(), Form2->Top()), QPoint(96, 68));
}

TEST_F(SlideshowTest, ZoomItemsWorkFromThePicturesOwnSize)
{
    const QString path = pictures_ + "/odd.bmp"; // listed first
    // The size is chosen for its fractions: a quarter of 101 × 50 is 25.25 × 12.5 and three
    // quarters are 75.75 × 37.5.
    writePicture(path, QSize(101, 50));
    start();
    Form1->WMDropFiles({path});

    Form2->N251Click();
    // Halves go to the even number: 12.5 becomes 12 here, and 37.5 becomes 38 below.
    EXPECT_EQ(imageSize(), QSize(25, 12));
    EXPECT_TRUE(Form2->N251->isChecked());
    EXPECT_EQ(Form1->AutoLabel->Caption(), "Manual");
    EXPECT_EQ(Form1->ParLabel->Caption(), "25%");
    Form2->N751Click();
    // Had the 75% been taken from the 25 × 12 on view, the result would be 19 × 9. Each zoom
    // starts again from the picture's 101 × 50.
    EXPECT_EQ(imageSize(), QSize(76, 38));
    EXPECT_EQ(QSize(Form2->ClientWidth(), Form2->ClientHeight()), QSize(76, 38));

    Form2->N2001Click();
    EXPECT_EQ(imageSize(), QSize(202, 100));
    EXPECT_EQ(Form2->Image1->Picture().Graphic()->ClassName(), "TNkDIB");
    Form2->N1001Click();
    EXPECT_EQ(imageSize(), QSize(101, 50));
    // Enlarging left a TNkDIB in the image, and going back to full size keeps that class.
    EXPECT_EQ(Form2->Image1->Picture().Graphic()->ClassName(), "TNkDIB");
    EXPECT_EQ(Form1->ParLabel->FontColor(), QColor(Qt::black));

    // The chosen scale survives the next picture and is applied again on request.
    Form2->N4001Click();
    Form1->F_BtnClick();
    EXPECT_EQ(imageSize(), pictureSize(1));
    EXPECT_TRUE(Form2->N1001->isChecked());
    // Mode 6 is the 400% chosen before the step. The new picture still comes up at full size, and
    // only ReapplyZoom() makes 404 × 204 of 101 × 51.
    EXPECT_EQ(Form2->ZoomMode, 6);
    Form2->ReapplyZoom();
    EXPECT_EQ(imageSize(), pictureSize(1) * 4);

    Form2->AUTO1Click();
    EXPECT_EQ(imageSize(), pictureSize(1));
    EXPECT_TRUE(Form2->AUTO1->isChecked());
    // The picture fits the screen, so automatic sizing shrinks nothing: its menu item is ticked,
    // but the label stays black and not yellow.
    EXPECT_EQ(Form1->ParLabel->FontColor(), QColor(Qt::black));
    EXPECT_EQ(Form2->ZoomMode, 7);
}

// A 2 × 2 icon of 32-bit pixels: the file header, one directory entry, the DIB header, the
// colour rows and the mask rows.
QByteArray smallIcon()
{
    QByteArray bytes;
    // Icon files are little-endian, so the low byte goes first: 40 becomes the bytes 40, 0. put32
    // puts the low half first for the same reason.
    auto put16 = [&](quint16 v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xFFFF)), put16(quint16(v >> 16)); };
    put16(0), put16(1), put16(1);                                          // icon file, one image
    bytes.append(char(2)).append(char(2)).append(char(0)).append(char(0)); // 2 × 2, no palette
    // The image takes 40 bytes of header, 16 of colour (4 pixels of 4 bytes) and 8 of mask (2 rows
    // of 4 bytes), 64 in all. It starts at byte 22, after the 6-byte file header and this 16-byte
    // entry.
    put16(1), put16(32), put32(40 + 16 + 8), put32(22); // planes, bits, size, offset
    // An icon's DIB header counts colour rows and mask rows together, so the height is 4 for a
    // picture of 2 rows.
    put32(40), put32(2), put32(4), put16(1), put16(32); // the DIB: height doubled
    // The rest of the 40-byte header: no compression, 24 bytes of image data, and four fields left
    // at zero.
    put32(0), put32(16 + 8), put32(0), put32(0), put32(0), put32(0);
    // In memory order each pixel is blue C0, green 80, red 20 and alpha FF, that is, fully opaque.
    for (int pixel = 0; pixel < 4; ++pixel)
        put32(0xFF2080C0);
    // A mask row holds 2 bits but is padded to 4 bytes. Zero bits leave the pixels opaque.
    for (int row = 0; row < 2; ++row)
        put32(0);
    return bytes;
}

TEST_F(SlideshowTest, EnlargingAnIconFailsAndKeepsTheZoomState)
{
    start();
    QFile icon(pictures_ + "/small.ico");
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    const QByteArray bytes = smallIcon();
    // 6 + 16 + 40 + 16 + 8 bytes. A slip in smallIcon() is caught here and not mistaken for a
    // fault in loading icons.
    ASSERT_EQ(bytes.size(), 86);
    icon.write(bytes);
    icon.close();
    Form1->WMDropFiles({icon.fileName()});
    ASSERT_TRUE(dialogs_->Messages().empty());
    ASSERT_EQ(imageSize(), QSize(2, 2));

    Guard([] { Form2->N2001Click(); });
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(imageSize(), QSize(4, 4)); // grown before the conversion failed
    // Apart from the size, the state is as before the click: mode 0, 100% ticked, a black label
    // and the icon itself still in the image.
    EXPECT_EQ(Form2->ZoomMode, 0);
    EXPECT_TRUE(Form2->N1001->isChecked());
    EXPECT_EQ(Form1->ParLabel->FontColor(), QColor(Qt::black));
    EXPECT_EQ(Form2->Image1->Picture().Graphic()->ClassName(), "TIcon");
}

struct InputCase {
    const char *name;
    // The functions are made when the suite is registered, before any form exists. They look up
    // Form2 only when called, so they must not run before start().
    std::function<void()> input;
    int nowShown;
};

void PrintTo(const InputCase &value, std::ostream *out)
{
    *out << value.name;
}

class PictureWindowInput : public SlideshowTest, public testing::WithParamInterface<InputCase>
{
};

TEST_P(PictureWindowInput, StepsOrNot)
{
    start();
    show(5);
    GetParam().input();
    EXPECT_EQ(shownName(), name(GetParam().nowShown));
}

// One notch of the wheel is 120: -120 steps forward and 120 back, while -240 and 60 do nothing, so
// only a single whole notch counts. Key codes 39 and 37 are the right and left arrows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureWindowInput,
    testing::Values(InputCase{"WheelTowards", [] { Form2->MouseWheel(-120); }, 6},
                    InputCase{"WheelAway", [] { Form2->MouseWheel(120); }, 4},
                    InputCase{"TwoNotches", [] { Form2->MouseWheel(-240); }, 5},
                    InputCase{"HalfNotch", [] { Form2->MouseWheel(60); }, 5},
                    InputCase{"Right", [] { Form2->KeyDown(39); }, 6},
                    InputCase{"Left", [] { Form2->KeyDown(37); }, 4},
                    InputCase{"DoubleClick", [] { Form2->Image1DblClick(); }, 6}));

TEST_F(SlideshowTest, EscapeHidesThePictureWindowAndStopsTheTimer)
{
    start();
    show(5);
    // 27 is the Escape key. With the Esc=0 that start() writes, it hides the picture window but
    // leaves the panel open.
    Form2->KeyDown(27);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form1->Timer1->Interval(), 0);
    EXPECT_FALSE(Form1->Closed());
}

TEST_F(SlideshowTest, APressOnThePictureStopsTheSlideshow)
{
    start();
    show(5);
    Form1->FfBt->Click();
    // The right button is used to show that stopping is not tied to the left one.
    Form2->Image1MouseDown(Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_FALSE(Form1->Playing);
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_FALSE(Form1->FfBt->Down());
}

TEST_F(SlideshowTest, DropsOnThePictureWindowOpenTheLastFile)
{
    start();
    show(1);
    Form2->WMDropFiles({picture(7), picture(9)});
    EXPECT_EQ(shownName(), name(9));
    // The watcher still follows the picture folder after a drop on this window.
    EXPECT_EQ(Form1->DirectoryWatcher1->Directory(), pictures_);
}

// Every folder counts as large while one lives: the command line's picture is then shown before
// its folder is read.
class LargeFolders
{
  public:
    // The limit is a static member shared by the whole program. The destructor puts it back even
    // when a failed ASSERT leaves the test early.
    LargeFolders() : saved_(TForm1::LargeFolderBytes) { TForm1::LargeFolderBytes = 0; }
    ~LargeFolders() { TForm1::LargeFolderBytes = saved_; }

  private:
    int64_t saved_;
};

TEST_F(SlideshowTest, ALargeFolderShowsTheCommandLinePictureFirstAndItsPlaceOnceListed)
{
    const LargeFolders large;
    start({picture(5)});
    EXPECT_EQ(shownName(), name(5));
    EXPECT_EQ(imageSize(), pictureSize(5));
    EXPECT_EQ(Form2->Caption(), "ZAF Halycon  " + picture(5));
    EXPECT_EQ(Form1->NameLabel->Caption(), name(5));
    // The picture is shown without the list: its name and caption are known already, its place
    // among the others is not.
    EXPECT_FALSE(Form1->FileListBox1->Listed()); // the folder waits for the first paint

    ASSERT_TRUE(waitFor([] { return Form1->CountLabel->Caption() == "5/12"; }));
    EXPECT_EQ(Form1->Gauge1->Max(), 11);
    EXPECT_EQ(Form1->Gauge1->Position(), 4);
    waitUntilWatched();
    // The step shows that the list, read late, was positioned on the picture already on view: from
    // item 4 it goes to picture 4.
    Form1->R_BtnClick();
    EXPECT_EQ(shownName(), name(4));
    EXPECT_EQ(Form1->CountLabel->Caption(), "4/12");
}

TEST_F(SlideshowTest, AStepBeforeALargeFolderIsListedGoesToTheNeighbour)
{
    const LargeFolders large;
    start({picture(5)});
    // The step does not wait for the late listing, so it has to get the list itself to find the
    // neighbour.
    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(6));
    EXPECT_EQ(Form1->CountLabel->Caption(), "6/12");
    // The list's late turn, after the first paint, changes nothing.
    QTest::qWait(1200);
    EXPECT_EQ(shownName(), name(6));
    EXPECT_EQ(Form1->CountLabel->Caption(), "6/12");
    EXPECT_EQ(Form1->Gauge1->Position(), 5);
}

// Holds the first reading of a folder on its worker, after it has read the folder and before it
// hands the listing over, until released or until the hold time is up; what the test gives is
// done on the worker first.
class HeldReading
{
  public:
    explicit HeldReading(std::chrono::milliseconds hold = std::chrono::seconds(8),
                         std::function<void()> first = {})
        : gate_(std::make_shared<Gate>())
    {
        // The hook holds its own share of the gate, so a worker still inside it can use the mutex
        // after this object is gone.
        TFileListBox::AfterReadingForTesting = [gate = gate_, hold, first] {
            std::unique_lock lock(gate->mutex);
            // Only the first reading is caught. Later ones pass at once, which lets tests overtake
            // the held one.
            if (gate->used)
                return;
            gate->used = true;
            // This runs with the mutex locked and before held is set, so once Held() answers true
            // the test's own work is done.
            if (first)
                first();
            gate->held = true;
            // The wait gives up the lock, so Held() and Release() can get in. The condition
            // ignores false wake-ups and notices a release that came before the wait; the time
            // limit ends the hold if nobody releases it.
            gate->changed.wait_for(lock, hold, [&gate] { return gate->released; });
        };
    }
    ~HeldReading()
    {
        // The hook is removed first so that no new reading enters it, then a worker still held is
        // let go. As a local of the test body this object ends before TearDown() destroys the
        // forms.
        TFileListBox::AfterReadingForTesting = nullptr;
        Release();
    }

    bool Held() const
    {
        const std::lock_guard lock(gate_->mutex);
        return gate_->held;
    }
    void Release()
    {
        {
            // The flag changes under the mutex, so the worker cannot miss it between its check and
            // its sleep. The inner block ends the lock before the notification, so the woken
            // worker does not run into it.
            const std::lock_guard lock(gate_->mutex);
            gate_->released = true;
        }
        gate_->changed.notify_all();
    }

  private:
    // Shared by the test's thread and the worker; the three flags are read and written only with
    // the mutex locked.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool used = false, held = false, released = false;
    };
    std::shared_ptr<Gate> gate_;
};

TEST_F(SlideshowTest, AFileMadeWhileALargeFolderIsReadIsListed)
{
    const LargeFolders large;
    // The 13th picture is written on the worker after it has read the folder, so the listing it
    // will hand over cannot contain it.
    HeldReading held(std::chrono::seconds(8),
                     [this] { writePicture(picture(13), pictureSize(13)); });
    start({picture(5)});
    // A shorter delay lets the watcher report the change well within the time the reading is held.
    Form1->DirectoryWatcher1->SetDelayTime(50);
    ASSERT_TRUE(waitFor([&held] { return held.Held(); }));
    // The watcher's refresh comes while the reading that missed the new file is held.
    ASSERT_TRUE(waitFor([] { return Form1->DirectoryWatcher1->ChangePending(); }));
    // Pending and then no longer pending means that the watcher's notice has been used up before
    // Release(). The count of 13 below shows that the listing made without the new file was not
    // the last word.
    ASSERT_TRUE(waitFor([] { return !Form1->DirectoryWatcher1->ChangePending(); }));
    held.Release();

    ASSERT_TRUE(waitFor([] { return Form1->CountLabel->Caption() == "5/13"; }));
    Form1->EndBtClick();
    EXPECT_EQ(shownName(), name(13));
    EXPECT_EQ(imageSize(), pictureSize(13));
    EXPECT_EQ(Form1->CountLabel->Caption(), "13/13");
}

TEST_F(SlideshowTest, AFolderDroppedWhileALargeFolderIsReadIsTheOneListed)
{
    const LargeFolders large;
    HeldReading held;
    const testing_support::Sandbox other;
    for (int n = 1; n <= 3; ++n)
        writePicture(other.file(QStringLiteral("q%1.bmp").arg(n)), QSize(60 + n, 40));
    start({picture(5)});
    ASSERT_TRUE(waitFor([&held] { return held.Held(); }));

    Form1->WMDropFiles({other.path()});
    // The dropped folder's reading passes the gate, which stops only the first one, so it can
    // finish before the old folder's.
    ASSERT_TRUE(waitFor([] { return shownName() == "q1.bmp"; }));
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/3");
    // The first folder's reading ends now; nothing of it is taken.
    held.Release();
    // The event loop has to run here: a late result of the first reading would arrive in this time
    // and change the counter.
    QTest::qWait(300);
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/3");
    Form1->EndBtClick();
    EXPECT_EQ(shownName(), "q3.bmp");
    EXPECT_EQ(Form1->CountLabel->Caption(), "3/3");
}

// The watched folder changes while a dropped folder is read: the change is left to that reading,
// which the handler does not wait for.
TEST_F(SlideshowTest, AChangeInTheOldFolderWhileADroppedFolderIsReadDoesNotWaitForTheReading)
{
    start();
    show(5);
    waitUntilWatched();
    const testing_support::Sandbox other;
    for (int n = 1; n <= 3; ++n)
        writePicture(other.file(QStringLiteral("q%1.bmp").arg(n)), QSize(60 + n, 40));
    // Set only after start(), so the first folder is read in the ordinary way and just the dropped
    // one counts as large.
    const LargeFolders large;
    HeldReading held;
    Form1->WMDropFiles({other.path()});
    ASSERT_TRUE(waitFor([&held] { return held.Held(); }));

    // The handler is called directly, so its return can be checked: had it waited for the reading,
    // the folder would be listed by the next line.
    Form1->DirectoryWatcher1Change(Form1->DirectoryWatcher1, pictures_);
    EXPECT_FALSE(Form1->FileListBox1->Listed());
    EXPECT_EQ(shownName(), name(5));

    held.Release();
    ASSERT_TRUE(waitFor([] { return shownName() == "q1.bmp"; }));
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/3");
    EXPECT_EQ(Form1->DirectoryWatcher1->Directory(), other.path());
}

TEST_F(SlideshowTest, ALargeFolderNamedOnTheCommandLineIsReadWhileThePanelComesUp)
{
    const LargeFolders large;
    HeldReading held;
    start({pictures_});
    ASSERT_TRUE(waitFor([&held] { return held.Held(); }));
    // start() has returned with the reading still held, so the panel does not wait for the folder;
    // with no picture known yet, the picture window stays hidden.
    EXPECT_FALSE(Form1->FileListBox1->Listed());
    EXPECT_FALSE(Form2->isVisible());

    held.Release();
    ASSERT_TRUE(waitFor([] { return shownName() == name(1); }));
    EXPECT_EQ(imageSize(), pictureSize(1));
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/12");
    waitUntilWatched();
    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(2));
}

TEST_F(SlideshowTest, AStepWhileALargeFolderIsReadGoesToTheNeighbour)
{
    const LargeFolders large;
    // The hold is short because nothing releases it before the click: if the step waits for the
    // reading, it is this limit that lets it go on.
    const HeldReading held(std::chrono::milliseconds(300));
    start({picture(5)});
    ASSERT_TRUE(waitFor([&held] { return held.Held(); }));
    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(6));
    EXPECT_EQ(Form1->CountLabel->Caption(), "6/12");
    // Gives a late listing time to arrive; it must not move the picture or the counter.
    QTest::qWait(300);
    EXPECT_EQ(shownName(), name(6));
    EXPECT_EQ(Form1->CountLabel->Caption(), "6/12");
}

TEST_F(SlideshowTest, AFileMadeWhileALargeFolderIsReadAgainIsListed)
{
    const LargeFolders large;
    start();
    show(5);
    waitUntilWatched();
    Form1->DirectoryWatcher1->SetDelayTime(50);
    // The reading that the 13th picture starts has passed the folder when the 14th is made.
    HeldReading held(std::chrono::seconds(8),
                     [this] { writePicture(picture(14), pictureSize(14)); });
    writePicture(picture(13), pictureSize(13));
    ASSERT_TRUE(waitFor([&held] { return held.Held(); }));
    // The gate stops one reading only, so a later one can bring the count to 14 before Release().
    ASSERT_TRUE(waitFor([] { return Form1->FileListBox1->Count() == 14; }));
    held.Release();

    EXPECT_EQ(shownName(), name(5));
    Form1->EndBtClick();
    EXPECT_EQ(shownName(), name(14));
    EXPECT_EQ(imageSize(), pictureSize(14));
    EXPECT_EQ(Form1->CountLabel->Caption(), "14/14");
}

TEST_F(SlideshowTest, AStepWhileALargeFolderIsReadAgainLandsOnTheNeighbour)
{
    const LargeFolders large;
    start();
    show(5);
    waitUntilWatched();
    Form1->DirectoryWatcher1->SetDelayTime(50);
    HeldReading held;
    writePicture(pictures_ + "/a00.bmp", QSize(7, 7));
    ASSERT_TRUE(waitFor([&held] { return held.Held(); }));

    // The step goes through the list as it stood before the new file.
    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(6));
    EXPECT_EQ(imageSize(), pictureSize(6));
    // The counter, too, still belongs to the old list of twelve.
    EXPECT_EQ(Form1->CountLabel->Caption(), "6/12");
    held.Release();
    ASSERT_TRUE(waitFor([] { return Form1->FileListBox1->Count() == kPictureCount + 1; }));
    // The new list arrives with a00.bmp in front, and the selection has to follow picture 6 to its
    // new place. The next step then gives picture 7 as "8/13".
    EXPECT_EQ(shownName(), name(6));
    Form1->F_BtnClick();
    EXPECT_EQ(shownName(), name(7));
    EXPECT_EQ(Form1->CountLabel->Caption(), "8/13");
}

struct LargeDropCase {
    const char *name;
    const char *dropped; // in the dropped folder; empty: the folder itself
    const char *shown;
    // Width alone tells the pictures apart: q1 to q3 are 61 to 63 wide and all 40 high.
    int shownWidth;
    const char *counter;
};

void PrintTo(const LargeDropCase &value, std::ostream *out)
{
    *out << value.name;
}

class LargeFolderDrop : public SlideshowTest, public testing::WithParamInterface<LargeDropCase>
{
};

TEST_P(LargeFolderDrop, ShowsThePictureAndThenItsPlace)
{
    const LargeDropCase &c = GetParam();
    const LargeFolders large;
    const testing_support::Sandbox other;
    for (int n = 1; n <= 3; ++n)
        writePicture(other.file(QStringLiteral("q%1.bmp").arg(n)), QSize(60 + n, 40));
    start();
    show(5);

    // An empty string has its end mark as first character, so the folder itself is dropped.
    const QString dropped = *c.dropped ? other.file(c.dropped) : other.path();
    Form1->WMDropFiles({dropped});
    ASSERT_TRUE(waitFor([&c] { return shownName() == c.shown; }));
    EXPECT_EQ(imageSize(), QSize(c.shownWidth, 40));
    // The counter has a wait of its own, as a dropped file can be on view before its folder is
    // listed.
    ASSERT_TRUE(waitFor([&c] { return Form1->CountLabel->Caption() == c.counter; }));
    EXPECT_EQ(Form1->Gauge1->Max(), 2);
    EXPECT_TRUE(waitFor([&other] { return folderIsWatched(other.path()); }));
    Form1->EndBtClick();
    EXPECT_EQ(shownName(), "q3.bmp");
    EXPECT_EQ(Form1->CountLabel->Caption(), "3/3");
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeFolderDrop,
                         testing::Values(LargeDropCase{"Folder", "", "q1.bmp", 61, "1/3"},
                                         LargeDropCase{"File", "q2.bmp", "q2.bmp", 62, "2/3"}),
                         [](const testing::TestParamInfo<LargeDropCase> &info) {
                             // The case's name replaces the index in the test name. GoogleTest
                             // allows only letters, digits and underscores there, and no name
                             // twice.
                             return std::string(info.param.name);
                         });

TEST_F(SlideshowTest, ADamagedFileDroppedFromALargeFolderLeavesThatFolderWatched)
{
    const LargeFolders large;
    const testing_support::Sandbox other;
    writePicture(other.file("q1.bmp"), QSize(61, 40));
    QFile broken(other.file("q2.bmp"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("BM broken");
    broken.close();
    start();
    show(5);
    Form1->DirectoryWatcher1->SetDelayTime(50);

    Guard([&other] { Form1->WMDropFiles({other.file("q2.bmp")}); });
    ASSERT_TRUE(waitFor([this] { return !dialogs_->Messages().empty(); }));
    // The failed load leaves picture 5 on view, although the program has turned to the other
    // folder.
    EXPECT_EQ(imageSize(), pictureSize(5));
    // The watcher follows the dropped file's folder: the damaged file deleted, the picture that
    // took its place is shown.
    ASSERT_TRUE(QFile::remove(other.file("q2.bmp")));
    ASSERT_TRUE(waitFor([] { return shownName() == "q1.bmp"; }));
    EXPECT_EQ(Form1->CountLabel->Caption(), "1/1");
}

TEST_F(SlideshowTest, PasteStaysEnabledOnceTheClipboardHeldAPicture)
{
    start();
    EXPECT_FALSE(Form2->Paste1->isEnabled());
    QApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_RGB32));
    // The clipboard is looked at when the menu opens, so the test calls that handler after each
    // change.
    Form2->PopupMenu1Popup();
    EXPECT_TRUE(Form2->Paste1->isEnabled());
    QApplication::clipboard()->clear();
    Form2->PopupMenu1Popup();
    // The clipboard is empty now, but the item, once enabled, is not switched off again.
    EXPECT_TRUE(Form2->Paste1->isEnabled());
}

struct CommandLineCase {
    const char *name;
    QStringList arguments; // "%1" stands for the sandbox folder
    const char *opened;    // relative to the sandbox; empty: nothing opens
};

void PrintTo(const CommandLineCase &value, std::ostream *out)
{
    *out << value.name;
}

class CommandLineFile : public SlideshowTest, public testing::WithParamInterface<CommandLineCase>
{
};

TEST_P(CommandLineFile, OpensTheNamedPicture)
{
    const CommandLineCase &c = GetParam();
    QDir(pictures_).mkdir("My Pictures");
    writePicture(pictures_ + "/My Pictures/a b.bmp", QSize(33, 22));
    writePicture(pictures_ + "/My Pictures/c.bmp", QSize(44, 22));
    const QString cwd = QDir::currentPath();
    // The bare name p03.bmp has no folder and is found only through the current directory.
    QDir::setCurrent(pictures_);
    QStringList arguments;
    // replace() changes the string in place, so each argument is copied first and the shared test
    // case stays as it is.
    for (const QString &argument : c.arguments)
        arguments << QString(argument).replace("%1", pictures_);
    start(arguments);
    // Put back as soon as the forms exist, and before any check can leave the test, because the
    // current directory belongs to the whole process.
    QDir::setCurrent(cwd);

    const QString opened = QString::fromUtf8(c.opened);
    if (opened.isEmpty()) {
        EXPECT_FALSE(Form2->isVisible());
        ASSERT_EQ(dialogs_->Messages().size(), 1u);
        EXPECT_TRUE(
            dialogs_->Messages().front().text.startsWith(QStringLiteral("不正なﾌｧｲﾙ名 - ")));
        // The checks below apply only to a picture that was opened.
        return;
    }
    EXPECT_TRUE(dialogs_->Messages().empty());
    EXPECT_EQ(Form1->CurrentFile, pictures_ + "/" + opened);
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->Caption(), "ZAF Halycon  " + pictures_ + "/" + opened);
    // The list holds the whole folder again, not only the named file.
    EXPECT_EQ(Form1->FileListBox1->Mask(), Form1->ListMask);
}

// An argument may keep its quotation marks, a path split at its blanks is joined again from three
// arguments, and a folder opens its first picture, "a b.bmp" before "c.bmp".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineFile,
    testing::Values(
        CommandLineCase{"Quoted", {"\"%1/My Pictures/a b.bmp\""}, "My Pictures/a b.bmp"},
        CommandLineCase{
            "UnquotedWithBlanks", {"%1/My", "Pictures/a", "b.bmp"}, "My Pictures/a b.bmp"},
        CommandLineCase{"BareName", {"p03.bmp"}, "p03.bmp"},
        CommandLineCase{"Folder", {"%1/My Pictures/"}, "My Pictures/a b.bmp"},
        CommandLineCase{"Missing", {"%1/gone.bmp"}, ""}));

} // namespace

namespace
{

// The committed samples that scripts/run opens: each one reads at the size its name gives.
TEST(Samples, EveryOneOpensAtItsSize)
{
    // This test has no SlideshowTest around it, so it registers the picture formats itself.
    RegisterBuiltinGraphicFormats();
    const QDir samples(QStringLiteral(ZAF_SOURCE_DIR "/samples"));
    const QStringList names = samples.entryList({"*.jpg", "*.bmp"}, QDir::Files);
    // Without this check an empty or wrongly named folder would let the loop run zero times and
    // the test pass.
    ASSERT_FALSE(names.isEmpty());
    // A name ending in "-640x480.jpg" yields 640 and 480.
    const QRegularExpression sizeInName(QStringLiteral("-(\\d+)x(\\d+)"));
    for (const QString &name : names) {
        const QRegularExpressionMatch size = sizeInName.match(name);
        ASSERT_TRUE(size.hasMatch()) << name.toStdString();
        TPicture picture;
        picture.LoadFromFile(samples.filePath(name));
        EXPECT_EQ(QSize(picture.Width(), picture.Height()),
                  QSize(size.captured(1).toInt(), size.captured(2).toInt()))
            << name.toStdString();
    }
}

} // namespace

// Pictures the next step will likely show are decoded ahead; what a step shows is still the file
// as it is on disk at that moment.
class PrefetchTest : public SlideshowTest
{
  protected:
    QString jpeg(int n) const { return pictures_ + QStringLiteral("/q%1.jpg").arg(n); }
    // The JPEG pictures come after the twelve BMP pictures in the list.
    static int indexOfJpeg(int n) { return kPictureCount + n; }
    // The picture being decoded ahead, once the look-ahead has started after the paint.
    static QString lookAhead()
    {
        // The result of the wait is not checked here: after a timeout the path is empty, and the
        // caller's comparison fails on that.
        waitFor([] { return !JpegPrefetch::PendingPath().isEmpty(); });
        return JpegPrefetch::PendingPath();
    }

    void writeJpeg(int n, QSize size, const QByteArray &replaceWith = {}) const
    {
        // The content is written under another name and then renamed, so the final name never
        // stands for a half-written file and a reader that has the old file open keeps the old
        // content.
        const QString temporary = jpeg(n) + QStringLiteral(".new");
        if (replaceWith.isEmpty()) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(QColor(10 * n, 200, 40));
            // The format is named because the ending .new does not tell it.
            ASSERT_TRUE(image.save(temporary, "JPG", 95));
        } else {
            // The file object ends with this block, which flushes and closes it before the rename.
            QFile file(temporary);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(replaceWith);
        }
        // A new file under the old name, as an editor's save leaves it.
        ASSERT_TRUE(::rename(QFile::encodeName(temporary).constData(),
                             QFile::encodeName(jpeg(n)).constData()) == 0);
    }
};

TEST_F(PrefetchTest, AFileReplacedAfterItWasDecodedAheadIsShownAsItIsNow)
{
    for (int n = 1; n <= 3; ++n)
        writeJpeg(n, QSize(40 + 10 * n, 30));
    start();
    show(indexOfJpeg(1));
    // The old q2, 60 × 30, has to be taken up for decoding before it is replaced, or the test
    // would prove nothing.
    ASSERT_EQ(lookAhead(), jpeg(2));

    writeJpeg(2, QSize(90, 20));
    Form1->F_BtnClick();
    EXPECT_EQ(Form1->CurrentFile, jpeg(2));
    // 60 × 30 here would mean that the picture decoded from the replaced file was shown.
    EXPECT_EQ(imageSize(), QSize(90, 20));
    EXPECT_EQ(lookAhead(), jpeg(3));
}

TEST_F(PrefetchTest, ADamagedFileShowsItsErrorAtItsTurn)
{
    writeJpeg(1, QSize(50, 30));
    // The first four bytes are a JPEG start, so the file passes for one until the text that
    // follows.
    writeJpeg(2, QSize(), QByteArray("\xFF\xD8\xFF\xE0 not a picture"));
    start();
    show(indexOfJpeg(1));
    ASSERT_EQ(lookAhead(), jpeg(2));
    // Decoding ahead fails silently; the message comes only when the user steps to the file.
    EXPECT_TRUE(dialogs_->Messages().empty());

    Form1->F_Btn->Click();
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages()[0].text, QStringLiteral("JPEG ファイルが途中で切れています"));
    EXPECT_EQ(Form2->Caption(), "ZAF Halycon  " + jpeg(1));
    EXPECT_EQ(imageSize(), QSize(50, 30));
}

TEST_F(PrefetchTest, ATurnOfDirectionDropsThePictureDecodedAhead)
{
    for (int n = 1; n <= 4; ++n)
        writeJpeg(n, QSize(40 + 10 * n, 30));
    start();
    show(indexOfJpeg(2));
    // The step from q2 to q3 sets the direction to forward, so q4 is next in line.
    Form1->F_BtnClick();
    ASSERT_EQ(lookAhead(), jpeg(4));

    Form1->R_BtnClick();
    EXPECT_EQ(Form1->CurrentFile, jpeg(2));
    EXPECT_EQ(imageSize(), QSize(60, 30));
    // Checked straight after the step, with no wait between: the next look-ahead starts only after
    // the paint and would fill the path again.
    EXPECT_TRUE(JpegPrefetch::PendingPath().isEmpty()) << "the picture ahead was dropped";
    EXPECT_EQ(lookAhead(), jpeg(1));

    Form1->FfBt->Click(); // a forward slideshow looks ahead forward again
    // This steps back from q2 to q1, but the running slideshow goes forward, so q2 is decoded
    // ahead and not what lies before q1.
    Form1->R_BtnClick();
    EXPECT_EQ(lookAhead(), jpeg(2));
}
