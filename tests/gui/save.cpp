// The save command: the dialog's choices, the file each format writes, the quality dialog, what
// the window and the panel show afterwards, and the failures.

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include "app/ZafMain.h"
#include "platform/FileListBox.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegEncode.h"
#include "platform/graphics/JpegImage.h"
#include "support/Forms.h"
#include "view/SaveJpeg.h"
#include "view/View.h"

using testing_support::FormsTest;
using testing_support::readFile;

namespace
{

// Answers the quality dialog each time it shows, and counts the times.
class QualityDialogAnswers : public QObject
{
  public:
    explicit QualityDialogAnswers(std::function<void(TForm4 *)> answer) : answer_(std::move(answer))
    {
        Form4->installEventFilter(this);
    }
    ~QualityDialogAnswers() override
    {
        if (Form4)
            Form4->removeEventFilter(this);
    }
    int shown = 0;

  protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            ++shown;
            QTimer::singleShot(0, Form4, [this] { answer_(Form4); });
        }
        return false;
    }

  private:
    std::function<void(TForm4 *)> answer_;
};

TSaveResult Choose(const QString &path, int filterIndex)
{
    TSaveResult result;
    result.path = path;
    result.filterIndex = filterIndex;
    return result;
}

class SaveTest : public FormsTest
{
  protected:
    QString folder;

    // Shows b.bmp (21 × 11) of a three-picture folder.
    void ShowPicture(const QByteArray &ini = {})
    {
        StartForms(ini);
        folder = PictureFolder();
        Form1->FileListBox1->ApplyFilePath(folder + QStringLiteral("/b.bmp"));
        Form1->ShowCurrentPicture();
    }

    QStringList Listed() const
    {
        QStringList names;
        for (int i = 0; i < Form1->FileListBox1->Count(); ++i)
            names << Form1->FileListBox1->Items(i);
        return names;
    }
};

} // namespace

struct FormatCase {
    const char *name;
    QString fileName;
    int filterIndex;
    const char *magic;
    void (TForm2::*zoom)(); // stretches the image control, not what is saved
};

void PrintTo(const FormatCase &value, std::ostream *out)
{
    *out << value.name;
}

class SaveFormats : public SaveTest, public testing::WithParamInterface<FormatCase>
{
};

TEST_P(SaveFormats, TheChosenFilterEntryDecidesTheFormatNotTheName)
{
    ShowPicture("[SetUp]\nQuality=40\nJpeg=0\n");
    const QString target = folder + u'/' + GetParam().fileName;
    QualityDialogAnswers answers([](TForm4 *dialog) { dialog->reject(); });
    dialogs->QueueSave(Choose(target, GetParam().filterIndex));
    (Form2->*GetParam().zoom)();
    Form2->SAVES1->trigger();

    EXPECT_TRUE(dialogs->Messages().empty());
    const QByteArray file = readFile(target);
    EXPECT_TRUE(file.startsWith(GetParam().magic));
    TBitmap read;
    if (GetParam().filterIndex == 1) {
        read.LoadFromFile(target);
    } else {
        // The stored quality, without the quality dialog.
        EXPECT_EQ(answers.shown, 0);
        EXPECT_EQ(file, EncodeJpeg(Form2->Image1->Picture().Bitmap(), 40, false));
        TJPEGImage jpeg;
        jpeg.LoadFromFile(target);
        read.Assign(jpeg);
    }
    EXPECT_EQ(read.Width(), 21);
    EXPECT_EQ(read.Height(), 11);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFormats,
                         testing::Values(FormatCase{"BmpUnderAJpgName", QStringLiteral("x.jpg"), 1,
                                                    "BM", &TForm2::N251Click},
                                         FormatCase{"JpegUnderABmpName", QStringLiteral("x.bmp"), 2,
                                                    "\xFF\xD8\xFF\xE0", &TForm2::N4001Click}),
                         [](const testing::TestParamInfo<FormatCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(SaveTest, ATurnedPictureIsSavedTurned)
{
    ShowPicture();
    Form2->N901Click();
    const QString out = sandbox.file(QStringLiteral("turned.bmp"));
    dialogs->QueueSave(Choose(out, 1));
    Form2->SAVES1->trigger();
    TBitmap read;
    read.LoadFromFile(out);
    EXPECT_EQ(read.Width(), 11);
    EXPECT_EQ(read.Height(), 21);
}

TEST_F(SaveTest, CancellingChangesNothing)
{
    ShowPicture("[SetUp]\nSaveDir=/nowhere/\nJpeg=1\n");
    QualityDialogAnswers answers([](TForm4 *dialog) { dialog->reject(); });
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    dialogs->QueueSave(std::nullopt);
    Form2->SAVES1->trigger();

    ASSERT_EQ(dialogs->SaveRequests().size(), 1u);
    const TSaveRequest &asked = dialogs->SaveRequests()[0];
    EXPECT_EQ(asked.initialDir, QStringLiteral("/nowhere/"));
    EXPECT_EQ(asked.filter, QStringLiteral("BMP ﾌｧｲﾙ|*.BMP|JPG ﾌｧｲﾙ|*.JPG"));
    EXPECT_EQ(asked.filterIndex, 1);
    EXPECT_EQ(asked.defaultExt, QStringLiteral("bmp"));
    EXPECT_TRUE(asked.overwritePrompt);
    EXPECT_EQ(Form1->Settings.SaveDir, QStringLiteral("/nowhere/"));
    EXPECT_EQ(answers.shown, 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(SaveTest, TheQualityDialogComesOncePerJpegSaveAndOkStoresTheBar)
{
    ShowPicture("[SetUp]\nQuality=55\nJpeg=1\n");
    int barShown = 0;
    QString numberShown;
    QualityDialogAnswers answers([&](TForm4 *dialog) {
        barShown = dialog->JpgBar->value();
        numberShown = dialog->Edit2->text();
        dialog->JpgBar->setValue(30);
        dialog->BitBtn1->click();
    });
    const QString out = sandbox.file(QStringLiteral("out.jpg"));
    dialogs->QueueSave(Choose(out, 2));
    Form2->SAVES1->trigger();
    EXPECT_EQ(answers.shown, 1);
    EXPECT_EQ(barShown, 55);
    EXPECT_EQ(numberShown, QStringLiteral("55"));
    EXPECT_EQ(Form1->Settings.Quality, 30);
    EXPECT_EQ(readFile(out), EncodeJpeg(Form2->Image1->Picture().Bitmap(), 30, false));

    // A BMP save asks nothing.
    dialogs->QueueSave(Choose(sandbox.file(QStringLiteral("out.bmp")), 1));
    Form2->SAVES1->trigger();
    EXPECT_EQ(answers.shown, 1);
}

TEST_F(SaveTest, TheCloseBoxKeepsTheQualityAndTheSaveGoesOn)
{
    ShowPicture("[SetUp]\nQuality=55\nProgressive=1\nJpeg=1\n");
    QualityDialogAnswers answers([](TForm4 *dialog) {
        dialog->JpgBar->setValue(10);
        dialog->close();
    });
    const QString out = sandbox.file(QStringLiteral("out.jpg"));
    dialogs->QueueSave(Choose(out, 2));
    Form2->SAVES1->trigger();
    EXPECT_EQ(answers.shown, 1);
    EXPECT_EQ(Form1->Settings.Quality, 55);
    EXPECT_EQ(readFile(out), EncodeJpeg(Form2->Image1->Picture().Bitmap(), 55, true));
}

TEST_F(SaveTest, ANewFileInTheShownFolderJoinsTheListWithTheShownPictureStillSelected)
{
    ShowPicture();
    dialogs->QueueSave(Choose(folder + QStringLiteral("/ab.bmp"), 1));
    Form2->SAVES1->trigger();
    EXPECT_EQ(Listed(), QStringList({"a.bmp", "ab.bmp", "b.bmp", "c.bmp"}));
    EXPECT_EQ(Form1->FileListBox1->FileName(), folder + QStringLiteral("/b.bmp"));
    EXPECT_TRUE(Form1->R_Btn->Enabled());
    EXPECT_TRUE(Form1->F_Btn->Enabled());
    EXPECT_EQ(Form1->Settings.SaveDir, folder + u'/');

    // The next dialog starts there, with the last name, entry and the extension saved last.
    dialogs->QueueSave(Choose(folder + QStringLiteral("/ab.jpg"), 2));
    Form2->SAVES1->trigger();
    dialogs->QueueSave(std::nullopt);
    Form2->SAVES1->trigger();
    ASSERT_EQ(dialogs->SaveRequests().size(), 3u);
    const TSaveRequest &second = dialogs->SaveRequests()[1];
    EXPECT_EQ(second.initialDir, folder + u'/');
    EXPECT_EQ(second.fileName, folder + QStringLiteral("/ab.bmp"));
    EXPECT_EQ(second.filterIndex, 1);
    EXPECT_EQ(second.defaultExt, QStringLiteral("bmp"));
    const TSaveRequest &third = dialogs->SaveRequests()[2];
    EXPECT_EQ(third.fileName, folder + QStringLiteral("/ab.jpg"));
    EXPECT_EQ(third.filterIndex, 2);
    EXPECT_EQ(third.defaultExt, QStringLiteral("jpg"));
}

TEST_F(SaveTest, WithNoPictureEitherFormatGivesAnEmptyFile)
{
    StartForms("[SetUp]\nJpeg=0\n");
    for (int entry : {1, 2}) {
        const QString out = sandbox.file(QStringLiteral("empty%1").arg(entry));
        dialogs->QueueSave(Choose(out, entry));
        Form1->Playing = true;
        Form1->SpeedButton3->Click();
        EXPECT_FALSE(Form1->Playing);
        EXPECT_TRUE(QFileInfo::exists(out));
        EXPECT_EQ(QFileInfo(out).size(), 0);
    }
    EXPECT_TRUE(Form1->SpeedButton3->Enabled());
    EXPECT_TRUE(Form2->SAVES1->isEnabled());
    EXPECT_EQ(Form1->Settings.SaveDir, sandbox.path() + u'/');
    EXPECT_TRUE(dialogs->Messages().empty());
}

struct FailureCase {
    const char *name;
    std::function<QString(SaveTest &, const QString &folder)> prepare; // the chosen path
    QString message; // the start of the message shown
    bool written;    // whether the chosen file exists afterwards
};

void PrintTo(const FailureCase &value, std::ostream *out)
{
    *out << value.name;
}

class SaveFailures : public SaveTest, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(SaveFailures, AreShownAndLeaveSaveDirAndTheButtons)
{
    ShowPicture("[SetUp]\nSaveDir=/before/\n");
    const QString target = GetParam().prepare(*this, folder);
    Form1->FileListBox1->SetItemIndex(0); // buttons that UpdateButtons would change
    Form1->R_Btn->SetEnabled(true);
    dialogs->QueueSave(Choose(target, 1));
    Form2->SAVES1->trigger();

    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_TRUE(dialogs->Messages()[0].text.startsWith(GetParam().message))
        << dialogs->Messages()[0].text.toStdString();
    EXPECT_EQ(QFileInfo::exists(target), GetParam().written);
    EXPECT_EQ(Form1->Settings.SaveDir, QStringLiteral("/before/"));
    EXPECT_TRUE(Form1->R_Btn->Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailures,
    testing::Values(FailureCase{"AnIconCannotBecomeABitmap",
                                [](SaveTest &, const QString &folder) {
                                    TIcon icon;
                                    Form2->Image1->Picture().Assign(&icon);
                                    return folder + QStringLiteral("/icon.bmp");
                                },
                                QStringLiteral("TIcon を TBitmap に変換できません"), false},
                    FailureCase{"AFolderThatIsNotThere",
                                [](SaveTest &, const QString &folder) {
                                    return folder + QStringLiteral("/missing/x.bmp");
                                },
                                QStringLiteral("ファイル "), false},
                    FailureCase{"TheShownFileVanished",
                                [](SaveTest &, const QString &folder) {
                                    QFile::remove(folder + QStringLiteral("/b.bmp"));
                                    return folder + QStringLiteral("/new.bmp");
                                },
                                QStringLiteral("不正なﾌｧｲﾙ名 - "), true}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(FormsTest, TheQualityDialogShowsTheSettingAndOkStoresTheBarNotTheTypedNumber)
{
    StartForms("[SetUp]\nQuality=250\n");
    Form4->FormShow();
    EXPECT_EQ(Form4->JpgBar->value(), 100);
    EXPECT_EQ(Form4->Edit2->text(), QStringLiteral("100"));

    Form1->Settings.Quality = 64;
    Form4->FormShow();
    Form4->Edit2->setText(QStringLiteral("12"));
    Form4->BitBtn1Click();
    EXPECT_EQ(Form1->Settings.Quality, 64);

    // Through the arrows the typed number reaches the bar.
    Form4->FormShow();
    Form4->Edit2->setText(QStringLiteral("12"));
    Form4->UpDown2->UpButton()->click();
    EXPECT_EQ(Form4->JpgBar->value(), 13);
    Form4->JpgBar->setValue(77);
    EXPECT_EQ(Form4->Edit2->text(), QStringLiteral("77"));
    Form4->BitBtn1Click();
    EXPECT_EQ(Form1->Settings.Quality, 77);
}
