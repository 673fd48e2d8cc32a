// A stretched picture painted through the X server: what the screen shows is what Qt's own paint
// of the control draws (its grab), exposes are served from the server's copy without scaling the
// picture again, a picture put into the server ahead of its step shows as its own paint would, and
// the picture window's scroll bar looks as Qt draws it.

#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScrollBar>

#include "app/ZafMain.h"
#include "platform/FileListBox.h"
#include "platform/X11Application.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegEncode.h"
#include "platform/graphics/JpegPrefetch.h"
#include "platform/graphics/ScreenSurface.h"
#include "support/Forms.h"
#include "support/TestSupport.h"
#include "support/X11Test.h"
#include "view/View.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

using testing_support::FormsTest;
using testing_support::GrabRootWindow;
using testing_support::Sandbox;

namespace
{

// Colours that change in both directions, so that any other scaling shows.
TBitmap Gradient(int width, int height, int seed)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = std::uint8_t(x * 255 / width);
            row[3 * x + 1] = std::uint8_t(y * 255 / height);
            row[3 * x + 2] = std::uint8_t((x * 7 + y * 3 + seed) % 256);
        }
    }
    return bitmap;
}

Display *QtDisplay()
{
    auto *x11 = QtX11Application();
    return x11 ? x11->display() : nullptr;
}

// Runs the event loop until done() holds (or 10 s pass), then until the server has carried out
// everything this program asked of it.
bool WaitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (Display *display = QtDisplay())
        XSync(display, False);
    return done();
}

bool WaitForPaint(TImage &image)
{
    bool painted = false;
    image.CallAfterNextPaint(&image, [&] { painted = true; });
    return WaitFor([&] { return painted; });
}

// The pixels the screen shows where widget is.
QImage OnScreen(const QWidget &widget)
{
    return GrabRootWindow()
        .copy(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()))
        .convertToFormat(QImage::Format_RGB32);
}

QImage Grabbed(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Runs the event loop for a while: long enough for any work left to later turns.
void RunEventsFor(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Case {
    const char *name;
    QSize picture;
    QSize shown;
};

class ScreenPaint : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(ScreenPaint, TheScreenShowsThePaintedPictureAndExposesCopyIt)
{
    const Case &c = GetParam();
    QWidget window;
    window.setGeometry(10, 10, c.shown.width() + 20, c.shown.height() + 20);
    auto *image = new TImage(&window);
    image->SetStretch(true);
    image->SetBounds(10, 10, c.shown.width(), c.shown.height());
    TBitmap first = Gradient(c.picture.width(), c.picture.height(), 0);
    image->Picture().Assign(&first);
    window.show();
    ASSERT_TRUE(WaitForPaint(*image));

    ASSERT_TRUE(image->PaintsOnScreen());
    ASSERT_TRUE(image->ScreenSurface());
    EXPECT_NE(image->ScreenSurface()->PixmapId(), 0u);
    const QImage expected = Grabbed(*image);
    EXPECT_EQ(OnScreen(*image), expected);

    // The server clears the window and asks for it again: copied, not scaled afresh.
    const int scaled = image->ScaleCount();
    XClearArea(QtDisplay(), Window(image->winId()), 0, 0, 0, 0, True);
    XFlush(QtDisplay());
    ASSERT_TRUE(WaitForPaint(*image));
    EXPECT_EQ(image->ScaleCount(), scaled);
    EXPECT_EQ(OnScreen(*image), expected);

    TBitmap second = Gradient(c.picture.width(), c.picture.height(), 101);
    image->Picture().Assign(&second);
    ASSERT_TRUE(WaitForPaint(*image));
    const QImage changed = Grabbed(*image);
    EXPECT_NE(changed, expected);
    EXPECT_EQ(OnScreen(*image), changed);

    image->SetBounds(10, 10, c.shown.width() - 7, c.shown.height() - 5);
    ASSERT_TRUE(WaitForPaint(*image));
    EXPECT_EQ(image->ScreenSurface()->Size(), image->size());
    EXPECT_EQ(OnScreen(*image), Grabbed(*image));

    image->Picture().Assign(nullptr);
    EXPECT_EQ(image->ScreenSurface()->PixmapId(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScreenPaint,
    ::testing::Values(Case{"large_shrunk_in_strips", QSize(2400, 1800), QSize(397, 251)},
                      Case{"small_with_a_kept_copy", QSize(300, 200), QSize(223, 151)},
                      Case{"enlarged", QSize(40, 30), QSize(203, 151)}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

namespace
{

struct StepCase {
    const char *name;
    bool partsPutAtIdle; // the event loop ran between the preparation and the step
    bool otherPicture;   // the step shows another picture than the one prepared
    bool otherSize;      // the control was resized before the step
};

class PreparedStep : public ::testing::TestWithParam<StepCase>
{
};

} // namespace

// The next picture's scaled copy made ahead is put into a second Pixmap before its step; the
// step then shows that Pixmap when it shows that very copy at the control's size, and a Pixmap
// prepared for anything else never shows.
TEST_P(PreparedStep, TheScreenShowsThePaintedPicture)
{
    const StepCase &c = GetParam();
    // Two server parts of rows at the least.
    const QSize picture(2400, 1800), shown(800, 600);
    Sandbox sandbox;
    const QString prepared =
        sandbox.write(QStringLiteral("prepared.jpg"),
                      EncodeJpeg(Gradient(picture.width(), picture.height(), 0), 90, false));
    const QString other =
        sandbox.write(QStringLiteral("other.jpg"),
                      EncodeJpeg(Gradient(picture.width(), picture.height(), 77), 90, false));
    QWidget window;
    window.setGeometry(10, 10, shown.width() + 20, shown.height() + 20);
    auto *image = new TImage(&window);
    image->SetStretch(true);
    image->SetBounds(10, 10, shown.width(), shown.height());
    TBitmap first = Gradient(picture.width(), picture.height(), 150);
    image->Picture().Assign(&first);
    window.show();
    ASSERT_TRUE(WaitForPaint(*image));
    ASSERT_TRUE(image->PaintsOnScreen());

    JpegPrefetch::Start(prepared, JpegPrefetch::TPriority::Normal,
                        [shown](QSize) { return shown; });
    ASSERT_TRUE(WaitFor([] { return JpegPrefetch::Finished(); }));
    const QImage ready = JpegPrefetch::ReadyScaledCopy(prepared);
    ASSERT_EQ(ready.size(), shown);
    image->PrepareNextPicture(ready);
    ASSERT_TRUE(image->PreparedSurface());
    const std::uintptr_t preparedPixmap = image->PreparedSurface()->PixmapId();
    ASSERT_NE(preparedPixmap, 0u);
    if (c.partsPutAtIdle)
        RunEventsFor(200);
    // Until the step the screen keeps the shown picture.
    EXPECT_EQ(OnScreen(*image), Grabbed(*image));
    if (c.otherSize)
        image->SetBounds(10, 10, shown.width() - 7, shown.height() - 5);

    image->Picture().LoadFromFile(c.otherPicture ? other : prepared);
    if (!c.partsPutAtIdle) {
        // Painted before the event loop turns again.
        bool painted = false;
        image->CallAfterNextPaint(image, [&] { painted = true; });
        image->repaint();
        ASSERT_TRUE(WaitFor([&] { return painted; }));
    } else {
        ASSERT_TRUE(WaitForPaint(*image));
    }
    const QImage expected = Grabbed(*image);
    EXPECT_EQ(OnScreen(*image), expected);
    const bool used = !c.otherPicture && !c.otherSize;
    EXPECT_EQ(image->ScreenSurface()->PixmapId() == preparedPixmap, used);
    // Either way only the shown picture's Pixmap is left.
    EXPECT_EQ(image->PreparedSurface()->PixmapId(), 0u);

    // An expose is served from the Pixmap now shown.
    XClearArea(QtDisplay(), Window(image->winId()), 0, 0, 0, 0, True);
    XFlush(QtDisplay());
    ASSERT_TRUE(WaitForPaint(*image));
    EXPECT_EQ(OnScreen(*image), expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, PreparedStep,
                         ::testing::Values(StepCase{"put_at_idle", true, false, false},
                                           StepCase{"rest_put_at_the_step", false, false, false},
                                           StepCase{"another_picture", true, true, false},
                                           StepCase{"another_size", true, false, true}),
                         [](const ::testing::TestParamInfo<StepCase> &info) {
                             return std::string(info.param.name);
                         });

// The program runs once on a server that shares memory with it and once on one that does not; rows
// then go to the server in plain requests.
TEST(ScreenPaintServer, SharesMemoryUnlessTheRunSaysOtherwise)
{
    int opcode = 0, firstEvent = 0, firstError = 0;
    const bool shares = XQueryExtension(QtDisplay(), "MIT-SHM", &opcode, &firstEvent, &firstError);
    EXPECT_EQ(shares, qEnvironmentVariableIsEmpty("ZAF_TEST_X_WITHOUT_MIT_SHM"));
}

TEST(ScreenPaintZoom, AnUnstretchedPictureIsPaintedThroughQt)
{
    QWidget window;
    window.setGeometry(10, 10, 200, 200);
    auto *image = new TImage(&window);
    image->SetBounds(0, 0, 120, 90);
    TBitmap bitmap = Gradient(120, 90, 0);
    image->Picture().Assign(&bitmap);
    window.show();
    ASSERT_TRUE(WaitForPaint(*image));
    EXPECT_FALSE(image->PaintsOnScreen());
    EXPECT_EQ(OnScreen(*image), Grabbed(*image));
}

TEST_F(FormsTest, APictureFittedToTheWidthShowsWithItsScrollBarAsQtDrawsThem)
{
    // Fitted to the width, the picture is taller than the room below the window's corner, so the
    // window scrolls: its scroll bar beside the picture is drawn on a window of its own.
    const QString folder = sandbox.file(QStringLiteral("wide"));
    QDir().mkpath(folder);
    QImage wide(2000, 1600, QImage::Format_RGB32);
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x)
            wide.setPixel(x, y, qRgb(x * 255 / wide.width(), y * 255 / wide.height(), 90));
    ASSERT_TRUE(wide.save(folder + QStringLiteral("/wide.bmp"), "BMP"));
    StartForms(QStringLiteral("[SetUp]\nExitDir=%1\nAutoZoom=1\nForm2Left=0\nForm2Top=0\n")
                   .arg(folder)
                   .toUtf8());
    Form1->FileListBox1->SetItemIndex(0);
    Form1->ShowCurrentPicture();
    ASSERT_TRUE(WaitForPaint(*Form2->Image1));
    ASSERT_TRUE(Form2->Image1->PaintsOnScreen());
    ASSERT_TRUE(Form2->verticalScrollBar()->isVisible());
    // The scroll bar's own paint may come a moment after the picture's.
    const QImage expected = Grabbed(*Form2);
    EXPECT_TRUE(WaitFor([&] { return OnScreen(*Form2) == expected; }));
    EXPECT_EQ(OnScreen(*Form2), expected);
}
