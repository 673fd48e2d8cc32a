// The picture window with another program on the same X display: a picture that program copied
// is pasted at its natural size, whatever zoom is checked.

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include "app/ZafMain.h"
#include "platform/FileListBox.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Image.h"
#include "support/Forms.h"
#include "view/View.h"

using testing_support::FormsTest;

TEST_F(FormsTest, PasteFromAnotherProgramAt400PercentShowsNaturalSizeAnd400StaysChecked)
{
    const QString folder = PictureFolder();
    StartForms(QStringLiteral("[SetUp]\nExitDir=%1\nAutoZoom=0\n").arg(folder).toUtf8());
    Form1->FileListBox1->SetItemIndex(1);
    Form1->ShowCurrentPicture();
    Form2->N4001->trigger();
    ASSERT_EQ(Form2->Image1->Width(), 4 * 21);
    const QString caption = Form2->Caption();
    const QString shown = Form1->CurrentFile;

    QImage copied(9, 4, QImage::Format_RGB32);
    copied.fill(qRgb(10, 200, 30));
    const QString path = sandbox.file(QStringLiteral("copied.png"));
    ASSERT_TRUE(copied.save(path, "PNG"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xclip"),
                                {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-t"), QStringLiteral("image/png"),
                                 QStringLiteral("-i"), path}),
              0);
    QDeadlineTimer deadline(10000);
    while (!Clipboard().HasPicture() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    Form2->PopupMenu1Popup();
    ASSERT_TRUE(Form2->Paste1->isEnabled());
    Form2->Paste1->trigger();

    EXPECT_EQ(QSize(Form2->Image1->Width(), Form2->Image1->Height()), QSize(9, 4));
    EXPECT_EQ(Form2->Image1->Picture().Bitmap().PixelColor(8, 3), qRgb(10, 200, 30));
    EXPECT_TRUE(Form2->N4001->isChecked());
    EXPECT_EQ(Form2->ZoomMode, 6);
    EXPECT_EQ(Form2->Caption(), caption);
    EXPECT_EQ(Form1->CurrentFile, shown);
    EXPECT_EQ(Form1->CurrentExt, QStringLiteral(".BMP"));
    QGuiApplication::clipboard()->clear();
}
