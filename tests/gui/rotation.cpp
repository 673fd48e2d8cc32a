// Turning and mirroring the shown picture from the picture window: the window refits to the turned
// picture, the zoom is applied again, mirroring keeps the size, the free rotation dialog turns
// by the typed angle, and an icon is left as it was with the conversion error shown.

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/ZafMain.h"
#include "platform/ScriptedDialogs.h"
#include "platform/UpDown.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NkDib.h"
#include "support/Forms.h"
#include "view/Rota.h"
#include "view/View.h"

using testing_support::FormsTest;

namespace
{

QSize ImageSize()
{
    return QSize(Form2->Image1->Width(), Form2->Image1->Height());
}

QSize ClientSize()
{
    return QSize(Form2->ClientWidth(), Form2->ClientHeight());
}

// A 40 × 30 picture whose left column is red and the rest blue, shown in the picture window.
class RotationTest : public FormsTest
{
  protected:
    void Show(const QString &name = QStringLiteral("pic.bmp"))
    {
        StartForms();
        const QString path = sandbox.file(name);
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        for (int y = 0; y < 30; ++y)
            picture.setPixel(0, y, qRgb(255, 0, 0));
        ASSERT_TRUE(picture.save(path, "BMP"));
        Form1->WMDropFiles({path});
        ASSERT_EQ(Form1->CurrentExt, ".BMP");
        Form1->CurrentExt = QStringLiteral(".XYZ"); // so a command's own ".BMP" shows
    }

    QRgb Pixel(int x, int y) const
    {
        const TGraphic *graphic = Form2->Image1->Picture().Graphic();
        if (auto *bitmap = dynamic_cast<const TBitmap *>(graphic))
            return bitmap->PixelColor(x, y);
        return dynamic_cast<const TNkDIB &>(*graphic).Bitmap().PixelColor(x, y);
    }
};

} // namespace

TEST_F(RotationTest, QuarterTurnsRefitTheWindowToTheTurnedPicture)
{
    Show();
    Form2->N901->trigger();
    EXPECT_EQ(ImageSize(), QSize(30, 40));
    EXPECT_EQ(ClientSize(), QSize(30, 40));
    EXPECT_EQ(Form1->CurrentExt, ".BMP");
    // The left column, read from the bottom, is now the top row.
    EXPECT_EQ(Pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(Pixel(29, 0), qRgb(255, 0, 0));
    EXPECT_EQ(Pixel(0, 1), qRgb(0, 0, 255));

    Form2->N5->trigger();
    EXPECT_EQ(ImageSize(), QSize(40, 30));
    EXPECT_EQ(Pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(Pixel(1, 0), qRgb(0, 0, 255));
}

TEST_F(RotationTest, TurnAtFourHundredPercentShowsTheTurnedPictureAtFourHundredPercent)
{
    Show();
    Form2->N4001->trigger();
    ASSERT_EQ(ImageSize(), QSize(160, 120));
    Form2->N901->trigger();
    EXPECT_EQ(ImageSize(), QSize(120, 160));
    EXPECT_TRUE(Form2->N4001->isChecked());
    EXPECT_TRUE(Form2->Image1->Stretch());
    EXPECT_EQ(Form2->Image1->Picture().Width(), 30);
}

TEST_F(RotationTest, MirroringKeepsTheSizeAndTheZoom)
{
    Show();
    Form2->N4001->trigger();
    const QSize client = ClientSize();
    Form2->N7->trigger();
    EXPECT_EQ(ImageSize(), QSize(160, 120));
    EXPECT_EQ(ClientSize(), client);
    EXPECT_TRUE(Form2->Image1->Stretch());
    EXPECT_EQ(Form2->Image1->Picture().Graphic()->ClassName(), "TNkDIB");
    EXPECT_EQ(Form1->CurrentExt, ".BMP");
    EXPECT_EQ(Pixel(39, 0), qRgb(255, 0, 0));
    EXPECT_EQ(Pixel(0, 0), qRgb(0, 0, 255));
    Form2->N8->trigger();
    EXPECT_EQ(Pixel(39, 29), qRgb(255, 0, 0));
}

TEST_F(RotationTest, FreeRotationTurnsByTheTypedAngleAndCancelChangesNothing)
{
    Show();
    // 40 × 30 by 30 degrees: 34.64 + 15 rounds to 50, 20 + 25.98 to 46.
    QTimer::singleShot(0, Form3, [] {
        Form3->Edit1->setText(QStringLiteral("30"));
        Form3->BitBtn1->click();
    });
    Form2->N11->trigger();
    EXPECT_EQ(ImageSize(), QSize(50, 46));
    EXPECT_EQ(ClientSize(), QSize(50, 46));
    EXPECT_EQ(Form1->CurrentExt, ".BMP");
    EXPECT_EQ(Form3->UpDown1->Position(), 30);

    Form1->CurrentExt = QStringLiteral(".XYZ");
    QTimer::singleShot(0, Form3, [] {
        // The dialog opens with the angle it was closed with.
        EXPECT_EQ(Form3->Edit1->text(), "30");
        Form3->BitBtn2->click();
    });
    Form2->N11->trigger();
    EXPECT_EQ(ImageSize(), QSize(50, 46));
    EXPECT_EQ(Form1->CurrentExt, ".XYZ");
}

TEST_F(RotationTest, IconShowsTheConversionErrorAndStaysAsItWas)
{
    StartForms();
    const QString path = sandbox.file(QStringLiteral("pic.ico"));
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    ASSERT_TRUE(icon.save(path, "ICO"));
    Form1->WMDropFiles({path});
    ASSERT_EQ(Form2->Image1->Picture().Graphic()->ClassName(), "TIcon");
    Form1->CurrentExt = QStringLiteral(".ICO");
    const QSize client = ClientSize();

    Form2->N901->trigger();
    Form2->N7->trigger();
    QTimer::singleShot(0, Form3, [] { Form3->BitBtn1->click(); });
    Form2->N11->trigger();

    ASSERT_EQ(dialogs->Messages().size(), 3u);
    for (const auto &message : dialogs->Messages())
        EXPECT_EQ(message.text, "TIcon を TBitmap に変換できません");
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_EQ(Form2->Image1->Picture().Graphic()->ClassName(), "TIcon");
    EXPECT_EQ(ImageSize(), QSize(16, 16));
    EXPECT_EQ(ClientSize(), client);
    EXPECT_EQ(Form1->CurrentExt, ".ICO");
}

TEST_F(RotationTest, FreeRotationTurnsThePictureShownWhenOkIsPressed)
{
    StartForms();
    const QString folder = PictureFolder(2); // a.bmp 20 × 10, b.bmp 21 × 11
    Form1->WMDropFiles({folder + "/a.bmp"});
    QTimer::singleShot(0, Form3, [] {
        // A slideshow step while the dialog is up.
        Form1->F_BtnClick();
        Form3->Edit1->setText(QStringLiteral("90"));
        Form3->BitBtn1->click();
    });
    Form2->N11->trigger();
    EXPECT_EQ(ImageSize(), QSize(11, 21));
    EXPECT_EQ(Form2->Image1->Picture().Width(), 11);
}
