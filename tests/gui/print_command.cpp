// The picture window's printing and drag-out commands: the print dialog, its warning, a cancel,
// a press on the picture.

#include <gtest/gtest.h>

#include <QMimeData>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QUrl>

#include "app/ZafMain.h"
#include "dragout/DRPCOMEX.h"
#include "platform/PrintModule.h"
#include "platform/Printer.h"
#include "platform/graphics/Image.h"
#include "support/Forms.h"
#include "support/PdfContent.h"
#include "view/View.h"

namespace
{

using testing_support::FormsTest;

// Answers the print dialogs and counts them.
class TScriptedPrinterDialogs : public TPrinterDialogs
{
  public:
    bool printers = false;
    bool print = true;
    int printDialogs = 0;
    int setupDialogs = 0;

    bool PrintersInstalled() override { return printers; }
    bool Print(QPrinter &printer, QWidget *) override
    {
        ++printDialogs;
        EXPECT_EQ(&printer, &Printer().Device());
        return print;
    }
    bool PageSetup(QPrinter &printer, QWidget *) override
    {
        ++setupDialogs;
        EXPECT_EQ(&printer, &Printer().Device());
        return true;
    }
};

class PrintAndDrag : public FormsTest
{
  protected:
    TScriptedPrinterDialogs *printerDialogs = nullptr;
    QString pdf;
    std::vector<QList<QUrl>> drags;

    void SetUp() override
    {
        FormsTest::SetUp();
        auto scripted = std::make_unique<TScriptedPrinterDialogs>();
        printerDialogs = scripted.get();
        SetPrinterDialogs(std::move(scripted));
        pdf = sandbox.file(QStringLiteral("out.pdf"));
        QPrinter &device = Printer().Device();
        device.setOutputFormat(QPrinter::PdfFormat);
        device.setOutputFileName(pdf);
        device.setResolution(72);
        device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 20, 20, 20), QPageLayout::Point));
        SetDragLoopForTesting([this](QWidget *, const QMimeData &data, std::uint32_t) {
            drags.push_back(data.urls());
            return DROPEFFECT_MOVE;
        });
    }
    void TearDown() override
    {
        SetDragLoopForTesting({});
        SetPrinterDialogs(nullptr);
        FormsTest::TearDown();
    }

    // Starts the program on a folder of pictures, showing a.bmp.
    QString ShowPicture()
    {
        const QString folder = PictureFolder();
        StartForms({}, {folder});
        return folder + QStringLiteral("/a.bmp");
    }
};

TEST_F(PrintAndDrag, CancellingThePrintDialogPrintsNothing)
{
    ShowPicture();
    printerDialogs->printers = true;
    printerDialogs->print = false;
    Form2->Print1->trigger();
    EXPECT_EQ(printerDialogs->printDialogs, 1);
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(PrintAndDrag, WithNoPrinterTheUserIsWarnedAndCanPrintToAFile)
{
    ShowPicture();
    Form2->Print1->trigger();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text,
              QStringLiteral(
                  "プリンタがインストールされていません。PDF ファイルへの印刷だけができます。"));
    EXPECT_EQ(dialogs->Messages()[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(printerDialogs->printDialogs, 1);
    EXPECT_TRUE(testing_support::readFile(pdf).startsWith("%PDF"));
}

TEST_F(PrintAndDrag, NoPictureIsAnErrorAndPrintsNothing)
{
    StartForms();
    printerDialogs->printers = true;
    Form2->Print1->trigger();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, QStringLiteral("印刷する画像がありません"));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(PrintAndDrag, PrinterSetupRunsTheSetupDialogOnThePrinter)
{
    StartForms();
    EXPECT_TRUE(Form2->N2->isEnabled());
    Form2->N2->trigger();
    EXPECT_EQ(printerDialogs->setupDialogs, 1);
    EXPECT_EQ(printerDialogs->printDialogs, 0);
}

TEST_F(PrintAndDrag, ALeftPressStopsTheSlideshowAndDragsTheShownFile)
{
    const QString shown = ShowPicture();
    Form1->FfBt->Click();
    Form2->Image1MouseDown(Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], QList<QUrl>{QUrl::fromLocalFile(shown)});
    EXPECT_FALSE(Form1->Playing);
    // The target's move is the folder watcher's to notice; the drag itself changed nothing.
    EXPECT_EQ(Form1->CurrentFile, shown);
}

TEST_F(PrintAndDrag, AfterAQuarterTurnTheTurnedPictureIsPrintedAndTheFileOnDiskDragged)
{
    // a.bmp is 20 x 10; turned it is 10 x 20, on a printable area of 555 x 802 points.
    const QString shown = ShowPicture();
    const QByteArray onDisk = testing_support::readFile(shown);
    Form2->N901Click();
    ASSERT_EQ(Form2->Image1->Picture().Width(), 10);
    printerDialogs->printers = true;
    Form2->Print1->trigger();
    EXPECT_TRUE(dialogs->Messages().empty());
    // 555 x 20 / 10 = 1110 is taller than 802: the full height, 10 / 20 x 802 = 401 wide, from
    // the printable corner at 20, 20.
    const QByteArray printed = testing_support::readFile(pdf);
    EXPECT_EQ(testing_support::DrawnImages(printed, 842),
              std::vector<QRect>{QRect(20, 20, 401, 802)});
    EXPECT_TRUE(printed.contains("/Width 10\n/Height 20"));

    Form2->Image1MouseDown(Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], QList<QUrl>{QUrl::fromLocalFile(shown)});
    EXPECT_EQ(testing_support::readFile(shown), onDisk);
}

TEST_F(PrintAndDrag, ARightPressStartsNoDrag)
{
    ShowPicture();
    Form2->Image1MouseDown(Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_TRUE(drags.empty());
}

TEST_F(PrintAndDrag, APressWithNoPictureShownStartsNoDrag)
{
    StartForms();
    Form2->Image1MouseDown(Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_TRUE(drags.empty());
}

// Qt's printing comes from a module beside the executable; without a usable one, printing and
// the printer set-up say which file could not be loaded, and nothing else happens.
TEST_F(FormsTest, WithoutThePrintingModuleBothCommandsSaySoAndPrintNothing)
{
    const QString notAModule = sandbox.write(QStringLiteral(ZAF_PRINT_MODULE_FILE), "not a module");
    // A shared object, but not the printing module.
    const QString otherModule = QStringLiteral(ZAF_PROGRAM_DIR "/ifpng.spi");
    ASSERT_TRUE(QFile::exists(otherModule));
    StartForms({}, {PictureFolder()});
    for (const QString &path : {sandbox.file(QStringLiteral("missing/" ZAF_PRINT_MODULE_FILE)),
                                notAModule, otherModule}) {
        SCOPED_TRACE(path.toStdString());
        SetPrintModulePathForTesting(path);
        dialogs->Clear();
        Form2->Print1->trigger();
        Form2->N2->trigger();
        ASSERT_EQ(dialogs->Messages().size(), 2u);
        for (const auto &message : dialogs->Messages())
            EXPECT_TRUE(message.text.startsWith(QStringLiteral("印刷機能 ") + path +
                                                QStringLiteral(" を読み込めません: ")))
                << message.text.toStdString();
    }
    SetPrintModulePathForTesting(QStringLiteral(ZAF_PROGRAM_DIR "/" ZAF_PRINT_MODULE_FILE));
}

} // namespace
