// A picture whose file name is not UTF-8 is listed, counted and shown.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QImage>

#include "app/ZafMain.h"
#include "platform/FileListBox.h"
#include "platform/FileNames.h"
#include "platform/graphics/Image.h"
#include "support/Forms.h"
#include "view/View.h"

using testing_support::FormsTest;

TEST_F(FormsTest, APictureNamedInAnotherEncodingIsListedAndShown)
{
    const QString folder = PictureFolder(1); // a.bmp
    QImage picture(33, 17, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QByteArray bytes = QFile::encodeName(folder) + "/caf\xE9.bmp";
    const QString latin1 = FileNameFromBytes(bytes.constData());
    {
        // Qt cannot open the name; the bytes go to the system as they are.
        ASSERT_TRUE(picture.save(folder + QStringLiteral("/tmp.bmp"), "BMP"));
        ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/tmp.bmp")).constData(),
                           bytes.constData()),
                  0);
    }

    StartForms({}, {latin1});
    ASSERT_EQ(Form1->FileListBox1->Count(), 2);
    EXPECT_EQ(Form1->CurrentFile, latin1);
    EXPECT_EQ(Form1->NameLabel->Caption(), QStringLiteral("caf\uFFFD.bmp"));
    EXPECT_EQ(Form1->CountLabel->Caption(), QStringLiteral("2/2"));
    EXPECT_EQ(QSize(Form2->Image1->Width(), Form2->Image1->Height()), QSize(33, 17));
    EXPECT_TRUE(Form2->windowTitle().endsWith(QStringLiteral("/caf\uFFFD.bmp")));

    Form1->R_BtnClick(); // back to a.bmp, and on again to the odd name
    EXPECT_EQ(Form1->NameLabel->Caption(), QStringLiteral("a.bmp"));
    Form1->F_BtnClick();
    EXPECT_EQ(Form1->CountLabel->Caption(), QStringLiteral("2/2"));
    EXPECT_EQ(QSize(Form2->Image1->Width(), Form2->Image1->Height()), QSize(33, 17));
}
