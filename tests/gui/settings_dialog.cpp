// The settings dialog: what it loads, the interval text, OK and Cancel.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "app/ZafMain.h"
#include "platform/Timer.h"
#include "settings/SetZaf.h"
#include "support/Forms.h"

using testing_support::FormsTest;

namespace
{

QByteArray Ini(const QString &lines)
{
    return (QStringLiteral("[SetUp]\n") + lines).toUtf8();
}

} // namespace

TEST_F(FormsTest, OpeningLoadsEveryControlFromTheRecord)
{
    StartForms(Ini(QStringLiteral(
        "AutoZoom=0\nCenter=1\nTime=10\nQuality=35\nProgressive=1\nDel=0\nEsc=0\nJpeg=1\n")));
    ZafSet->PageControl1->setCurrentIndex(2);

    // The settings button opens the dialog modally on its first page; OK closes it.
    int pageShown = -1;
    QString intervalShown;
    QTimer::singleShot(0, [&] {
        pageShown = ZafSet->PageControl1->currentIndex();
        intervalShown = ZafSet->Edit1->text();
        EXPECT_TRUE(ZafSet->isModal());
        EXPECT_FALSE(ZafSet->ZoomChk->isChecked());
        EXPECT_TRUE(ZafSet->CenterChk->isChecked());
        EXPECT_EQ(ZafSet->TimeBar->value(), 10);
        EXPECT_EQ(ZafSet->UpDown1->Position(), 10);
        EXPECT_EQ(ZafSet->JpgBar->value(), 35);
        EXPECT_EQ(ZafSet->Edit2->text(), QStringLiteral("35"));
        EXPECT_TRUE(ZafSet->ProgChk->isChecked());
        EXPECT_FALSE(ZafSet->DelChk->isChecked());
        EXPECT_FALSE(ZafSet->EscChk->isChecked());
        EXPECT_TRUE(ZafSet->JpgChk->isChecked());
        ZafSet->BitBtn2->click();
    });
    Form1->Playing = true;
    Form1->SpeedButton7->Click();

    EXPECT_FALSE(ZafSet->isVisible());
    EXPECT_FALSE(Form1->Playing);
    EXPECT_EQ(pageShown, 0);
    EXPECT_EQ(intervalShown, QStringLiteral("5.0"));
}

struct IntervalCase {
    int position;
    const char *text;
};

void PrintTo(const IntervalCase &c, std::ostream *os)
{
    *os << "position " << c.position;
}

class IntervalTextTest : public FormsTest, public ::testing::WithParamInterface<IntervalCase>
{
};

TEST_P(IntervalTextTest, MovingTheBarShowsSecondsWithOneDecimal)
{
    StartForms();
    ZafSet->FormShow();
    ZafSet->TimeBar->setValue(GetParam().position == 0 ? 1 : 0); // so the next move is a change
    ZafSet->TimeBar->setValue(GetParam().position);
    EXPECT_EQ(ZafSet->Edit1->text(), QString::fromLatin1(GetParam().text));
    EXPECT_EQ(ZafSet->UpDown1->Position(), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Positions, IntervalTextTest,
                         ::testing::Values(IntervalCase{0, "0.0"}, IntervalCase{1, "0.5"},
                                           IntervalCase{10, "5.0"}, IntervalCase{19, "9.5"},
                                           IntervalCase{120, "60.0"}));

TEST_F(FormsTest, ArrowsStepTheBarByHalfSecondsWithinRange)
{
    StartForms(Ini(QStringLiteral("Time=119\n")));
    ZafSet->FormShow();
    ZafSet->UpDown1->Step(1);
    EXPECT_EQ(ZafSet->TimeBar->value(), 120);
    EXPECT_EQ(ZafSet->Edit1->text(), QStringLiteral("60.0"));
    ZafSet->UpDown1->Step(1);
    EXPECT_EQ(ZafSet->TimeBar->value(), 120);
    ZafSet->UpDown1->Step(-1);
    EXPECT_EQ(ZafSet->Edit1->text(), QStringLiteral("59.5"));
}

TEST_F(FormsTest, TheQualityArrowGoesOnFromATypedNumber)
{
    StartForms(Ini(QStringLiteral("Quality=37\n")));
    ZafSet->FormShow();
    ZafSet->Edit2->setText(QStringLiteral("90"));
    ZafSet->UpDown2->UpButton()->click();
    EXPECT_EQ(ZafSet->Edit2->text(), QStringLiteral("91"));
    EXPECT_EQ(ZafSet->JpgBar->value(), 91);
}

TEST_F(FormsTest, OkStoresEveryControlAndAppliesIntervalAndCorner)
{
    StartForms();
    ZafSet->FormShow();
    ZafSet->ZoomChk->setChecked(false);
    ZafSet->CenterChk->setChecked(true);
    ZafSet->TimeBar->setValue(3);
    ZafSet->JpgBar->setValue(55);
    ZafSet->ProgChk->setChecked(true);
    ZafSet->DelChk->setChecked(false);
    ZafSet->EscChk->setChecked(false);
    ZafSet->JpgChk->setChecked(true);
    ZafSet->RadioGroup1->SetItemIndex(0);
    ZafSet->BitBtn1->click();

    const TViewerSettings &settings = Form1->Settings;
    EXPECT_FALSE(settings.AutoZoom);
    EXPECT_TRUE(settings.Center);
    EXPECT_EQ(settings.Time, 3);
    EXPECT_EQ(Form1->Timer1->Interval(), 1500);
    EXPECT_EQ(settings.Quality, 55);
    EXPECT_TRUE(settings.Progressive);
    EXPECT_FALSE(settings.Del);
    EXPECT_FALSE(settings.Esc);
    EXPECT_TRUE(settings.Jpeg);
    EXPECT_EQ(settings.Panel, 0);
    EXPECT_EQ(Form1->pos(), QPoint(0, 0));
}

TEST_F(FormsTest, OkAtZeroStopsTheTicks)
{
    StartForms();
    ZafSet->FormShow();
    ZafSet->TimeBar->setValue(0);
    ZafSet->BitBtn1->click();
    EXPECT_EQ(Form1->Settings.Time, 0);
    EXPECT_EQ(Form1->Timer1->Interval(), 0);
}

TEST_F(FormsTest, OkWithoutChangesPutsADraggedPanelBackAndRestoresTheInterval)
{
    StartForms();
    Form1->move(100, 100);
    Form1->Timer1->SetInterval(0); // as Escape leaves it
    ZafSet->FormShow();
    ZafSet->BitBtn1->click();
    EXPECT_EQ(Form1->pos(), QPoint(664, 658));
    EXPECT_EQ(Form1->Timer1->Interval(), 5000);
}

TEST_F(FormsTest, CancelKeepsTheCornerChoiceForTheNextOk)
{
    StartForms();
    ZafSet->FormShow();
    ZafSet->RadioGroup1->SetItemIndex(2);
    ZafSet->TimeBar->setValue(40);
    ZafSet->BitBtn2->click();
    EXPECT_EQ(Form1->pos(), QPoint(664, 658));
    EXPECT_EQ(Form1->Settings.Panel, 3);
    EXPECT_EQ(Form1->Settings.Time, 10);

    ZafSet->FormShow();
    EXPECT_EQ(ZafSet->RadioGroup1->ItemIndex(), 2);
    EXPECT_EQ(ZafSet->TimeBar->value(), 10);
    ZafSet->BitBtn1->click();
    EXPECT_EQ(Form1->pos(), QPoint(664, 0));
    EXPECT_EQ(Form1->Settings.Panel, 2);
}
