// The control panel: its corner, keys, wheel, mouse, buttons and start-up with a refused write.

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include <QDropEvent>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainterPath>
#include <QUrl>
#include <QWindow>

#include "app/ZafMain.h"
#include "platform/FileListBox.h"
#include "platform/Timer.h"
#include "support/Forms.h"
#include "ui/PanelArt.h"
#include "ui/ZafLettering.h"
#include "view/View.h"

using testing_support::FormsTest;
using testing_support::PressKey;
using testing_support::TurnWheel;

namespace
{

QByteArray Ini(const QString &lines)
{
    return (QStringLiteral("[SetUp]\n") + lines).toUtf8();
}

// Sends a mouse event to the panel's window, which routes it to the control under the point.
void SendMouse(QEvent::Type type, QPoint panelPoint, Qt::MouseButtons buttons, QPoint shift = {})
{
    QWindow *window = Form1->windowHandle();
    const QPoint local = panelPoint + shift;
    QMouseEvent event(type, QPointF(local), QPointF(Form1->mapToGlobal(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QGuiApplication::sendEvent(window, &event);
}

void ClickAt(QPoint panelPoint)
{
    SendMouse(QEvent::MouseButtonPress, panelPoint, Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, panelPoint, Qt::NoButton);
}

QPoint CentreOf(QWidget *control)
{
    return control->mapTo(Form1, control->rect().center());
}

// A path's elements as text, one per line, so that a failure shows where two paths part and
// what the font draws.
QString ElementsOf(const QPainterPath &path)
{
    QString text;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        text +=
            QStringLiteral("%1 %2 %3\n").arg(element.type).arg(element.x * 64).arg(element.y * 64);
    }
    return text;
}

} // namespace

struct CornerCase {
    int setting;
    QPoint place;
    int stored;
};

void PrintTo(const CornerCase &c, std::ostream *os)
{
    *os << "Panel=" << c.setting;
}

class PanelCornerTest : public FormsTest, public ::testing::WithParamInterface<CornerCase>
{
};

TEST_P(PanelCornerTest, StartPlacesThePanelAndStoresTheCorner)
{
    StartForms(Ini(QStringLiteral("Panel=%1\n").arg(GetParam().setting)));
    EXPECT_EQ(Form1->pos(), GetParam().place);
    EXPECT_EQ(Form1->Settings.Panel, GetParam().stored);
    EXPECT_EQ(Form1->size(), QSize(360, 80));
}

INSTANTIATE_TEST_SUITE_P(Corners, PanelCornerTest,
                         ::testing::Values(CornerCase{-5, {849, 130}, -1},
                                           CornerCase{-1, {849, 130}, -1}, CornerCase{0, {0, 0}, 0},
                                           CornerCase{1, {0, 658}, 1}, CornerCase{2, {664, 0}, 2},
                                           CornerCase{3, {664, 658}, 3},
                                           CornerCase{7, {664, 658}, 3},
                                           CornerCase{9, {664, 658}, 3}));

struct IntervalCase {
    const char *time;
    int interval;
};

void PrintTo(const IntervalCase &c, std::ostream *os)
{
    *os << "Time=" << c.time;
}

class SlideshowIntervalTest : public FormsTest, public ::testing::WithParamInterface<IntervalCase>
{
};

// Time counts half-seconds; values whose interval cannot be a timer's are kept within range.
TEST_P(SlideshowIntervalTest, TimerIntervalAtStartIsTimeTimesFiveHundred)
{
    StartForms(Ini(QStringLiteral("Time=%1\n").arg(QString::fromLatin1(GetParam().time))));
    EXPECT_EQ(Form1->Timer1->Interval(), GetParam().interval);
}

INSTANTIATE_TEST_SUITE_P(Times, SlideshowIntervalTest,
                         ::testing::Values(IntervalCase{"10", 5000}, IntervalCase{"1", 500},
                                           IntervalCase{"0", 0}, IntervalCase{"-3", 0},
                                           IntervalCase{"2147483647", INT_MAX},
                                           IntervalCase{"4294968", INT_MAX}));

struct EscapeCase {
    bool esc;
    bool pictureWindowShown;
    bool panelClosed;
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << "Esc=" << c.esc << (c.pictureWindowShown ? " with the picture window" : "");
}

class PanelEscapeTest : public FormsTest, public ::testing::WithParamInterface<EscapeCase>
{
};

TEST_P(PanelEscapeTest, EscapeHidesThePictureWindowOrEndsTheProgram)
{
    StartForms(Ini(QStringLiteral("Esc=%1\n").arg(GetParam().esc ? 1 : 0)));
    ASSERT_EQ(Form1->Timer1->Interval(), 5000);
    if (GetParam().pictureWindowShown)
        Form2->show();

    PressKey(Form1, Qt::Key_Escape);

    EXPECT_EQ(Form1->Closed(), GetParam().panelClosed);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form1->Timer1->Interval(), 0);
}

INSTANTIATE_TEST_SUITE_P(EscSetting, PanelEscapeTest,
                         ::testing::Values(EscapeCase{true, false, true},
                                           EscapeCase{true, true, true},
                                           EscapeCase{false, true, false},
                                           EscapeCase{false, false, true}));

TEST_F(FormsTest, EscapeWithoutEscSettingHidesFirstAndEndsSecond)
{
    StartForms(Ini(QStringLiteral("Esc=0\n")));
    Form2->show();
    PressKey(Form1, Qt::Key_Escape);
    ASSERT_FALSE(Form1->Closed());
    PressKey(Form1, Qt::Key_Escape);
    EXPECT_TRUE(Form1->Closed());
}

TEST_F(FormsTest, ArrowKeysAndSingleWheelNotchesStepThroughThePictures)
{
    StartForms(Ini(QStringLiteral("ExitDir=%1\n").arg(PictureFolder())));
    struct Step {
        std::function<void()> input;
        const char *shown;
    };
    const Step steps[] = {
        {[] { PressKey(Form1, Qt::Key_Right); }, "a.bmp"},
        {[] { PressKey(Form1, Qt::Key_Right); }, "b.bmp"},
        {[] { TurnWheel(Form1, -120); }, "c.bmp"},
        {[] { TurnWheel(Form1, 120); }, "b.bmp"},
        {[] { PressKey(Form1, Qt::Key_Left); }, "a.bmp"},
        {[] { TurnWheel(Form1, -240); }, "a.bmp"},
        {[] { TurnWheel(Form1, -60); }, "a.bmp"},
        {[] { TurnWheel(Form1, 240); }, "a.bmp"},
    };
    int number = 0;
    for (const Step &step : steps) {
        step.input();
        EXPECT_EQ(Form1->NameLabel->Caption(), QString::fromLatin1(step.shown))
            << "step " << number;
        ++number;
    }
    EXPECT_FALSE(Form1->Closed());
}

TEST_F(FormsTest, PressOnButtonClicksItAndPressElsewhereDragsThePanel)
{
    StartForms(Ini(QStringLiteral("ExitDir=%1\n").arg(PictureFolder())));
    const QPoint start = Form1->pos();

    ClickAt(CentreOf(Form1->F_Btn));
    EXPECT_EQ(Form1->NameLabel->Caption(), QStringLiteral("a.bmp"));
    EXPECT_EQ(Form1->pos(), start);

    for (QWidget *surface :
         std::initializer_list<QWidget *>{Form1->DirLabel, Form1->Gauge1, Form1->Label2}) {
        const QPoint before = Form1->pos();
        const QPoint grip = CentreOf(surface);
        SendMouse(QEvent::MouseButtonPress, grip, Qt::LeftButton);
        SendMouse(QEvent::MouseMove, grip, Qt::LeftButton, QPoint(-30, -20));
        SendMouse(QEvent::MouseButtonRelease, grip, Qt::NoButton, QPoint(-30, -20));
        EXPECT_EQ(Form1->pos(), before + QPoint(-30, -20)) << surface->metaObject()->className();
    }
    EXPECT_EQ(Form1->NameLabel->Caption(), QStringLiteral("a.bmp"));

    // A disabled button takes the press without clicking or dragging.
    const QPoint before = Form1->pos();
    ClickAt(CentreOf(Form1->SpeedButton3));
    EXPECT_EQ(Form1->pos(), before);

    ClickAt(CentreOf(Form1->ExitBt));
    EXPECT_TRUE(Form1->Closed());
}

TEST_F(FormsTest, DroppedLocalFileIsShownAndOtherUrlsAreIgnored)
{
    StartForms();
    const QString folder = PictureFolder();
    // A drop reaches the window that accepted the drag's entry, as in a real drag.
    auto drop = [](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(100, 40), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &enter);
        QDropEvent event(QPointF(100, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &event);
    };

    drop({QUrl(QStringLiteral("https://example.org/a.bmp"))});
    EXPECT_TRUE(Form1->CurrentFile.isEmpty());
    EXPECT_TRUE(Form1->acceptDrops());

    drop({QUrl(QStringLiteral("https://example.org/a.bmp")),
          QUrl::fromLocalFile(folder + QStringLiteral("/b.bmp"))});
    EXPECT_EQ(Form1->CurrentFile, folder + QStringLiteral("/b.bmp"));
    EXPECT_TRUE(Form2->isVisible());
}

TEST_F(FormsTest, SlideshowButtonsAreOneGroupThatCanBeAllUp)
{
    StartForms();
    Form1->FfBt->Click();
    EXPECT_TRUE(Form1->FfBt->Down());
    EXPECT_EQ(Form1->Direction, 1);

    Form1->RrBt->Click();
    EXPECT_FALSE(Form1->FfBt->Down());
    EXPECT_TRUE(Form1->RrBt->Down());
    EXPECT_EQ(Form1->Direction, 2);
    EXPECT_TRUE(Form1->Playing);

    Form1->RrBt->Click();
    EXPECT_FALSE(Form1->RrBt->Down());
    EXPECT_FALSE(Form1->Playing);
}

TEST_F(FormsTest, FourStateGlyphShowsGreenGreyAndRed)
{
    StartForms();
    TSpeedButton *next = Form1->F_Btn;
    // A point inside the right-pointing triangle.
    const QPoint symbol(15, 10);
    auto colourNow = [&] { return next->grab().toImage().pixelColor(symbol); };

    const QColor normal = colourNow();
    EXPECT_GT(normal.green(), 150);
    EXPECT_LT(normal.red(), 60);

    next->SetDown(true);
    const QColor down = colourNow();
    EXPECT_GT(down.red(), 150);
    EXPECT_LT(down.green(), 60);

    next->SetDown(false);
    next->SetEnabled(false);
    const QColor disabled = colourNow();
    EXPECT_EQ(disabled.red(), disabled.green());
    EXPECT_EQ(disabled.green(), disabled.blue());
}

TEST_F(FormsTest, PanelShowsItsBackgroundLettering)
{
    StartForms();
    // ZAF between the settings and the step buttons, where no control covers the background.
    const QRect lettering(185, 50, 85, 28);
    const QImage shown = Form1->grab(lettering).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, PanelBackground().copy(lettering).convertToFormat(QImage::Format_RGB32));
}

TEST(ZafLettering, IsWhatDejaVuSansBoldDrawsAtEveryKeptSize)
{
    for (const TZafLettering lettering : StoredZafLetterings()) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(lettering.pixelSize);
        font.setBold(true);
        font.setItalic(lettering.oblique);
        if (QFontInfo(font).family() != QStringLiteral("DejaVu Sans"))
            GTEST_SKIP() << "DejaVu Sans is not installed";
        for (const QPointF baseline : {QPointF(196, 74), QPointF(0.5, 8)}) {
            QPainterPath drawn;
            drawn.addText(baseline, font, QStringLiteral("ZAF"));
            EXPECT_EQ(ElementsOf(StoredZafLettering(lettering, baseline)), ElementsOf(drawn))
                << lettering.pixelSize << (lettering.oblique ? " px oblique" : " px");
        }
    }
    EXPECT_TRUE(StoredZafLettering({13, false}, QPointF()).isEmpty());
}

TEST_F(FormsTest, HelpButtonStopsPlayingAndOpensTheHelpBesideTheProgram)
{
    StartForms();
    Form1->Playing = true;
    Form1->SpeedButton1->Click();
    EXPECT_FALSE(Form1->Playing);
    EXPECT_EQ(Application->HelpFile, sandbox.file(QStringLiteral("Zaf.HLP")));
    // There is no help file in the sandbox: the help reports it.
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_TRUE(dialogs->Messages()[0].text.contains(QStringLiteral("Zaf.HLP")));
}

TEST_F(FormsTest, RefusedSettingsWriteIsShownAndTheDefaultsHold)
{
    // Neither the program folder nor the user's configuration folder can be made.
    SetExePathForTesting(sandbox.file(QStringLiteral("missing/zaf")));
    qputenv("XDG_CONFIG_HOME", "/proc/no-such-folder");
    StartForms();

    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, sandbox.file(QStringLiteral("missing/zaf.ini")) +
                                               QStringLiteral(" に書き込めません"));
    EXPECT_EQ(dialogs->Messages()[0].caption, QStringLiteral("ZAF Halcyon"));
    EXPECT_EQ(Form1->pos(), QPoint(664, 658));
    EXPECT_EQ(Form1->Timer1->Interval(), 5000);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->FileListBox1->Directory(), sandbox.file(QStringLiteral("missing")));
}

TEST_F(FormsTest, PanelLabelsAtStart)
{
    StartForms(Ini(QStringLiteral("ExitDir=/no/such/folder\n")));
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("ZAF Halcyon"));
    EXPECT_EQ(Form1->CountLabel->Caption(), QStringLiteral(" 0/0"));
    EXPECT_EQ(Form1->DirLabel->Caption(), QStringLiteral("/no/such/folder"));
    EXPECT_EQ(Form1->FileListBox1->Directory(), sandbox.path());
    EXPECT_EQ(Form1->Gauge1->FilledWidth(), 0);
    EXPECT_TRUE(Form1->SpeedButton3->Enabled());
}
