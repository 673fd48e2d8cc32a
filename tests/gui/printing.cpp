// Printing to a PDF file at 72 dpi, where a device pixel is a point: the picture's rectangle is
// read from the page's drawing operators, its colours from the page rendered by pdftoppm.

#include <gtest/gtest.h>

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>

#include "platform/Exceptions.h"
#include "platform/Printer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/PrinterPage.h"
#include "support/PdfContent.h"
#include "support/TestSupport.h"

namespace
{

using testing_support::DrawnImages;
using testing_support::Sandbox;

// A4 at 72 dpi (595 x 842 points), with margins of different widths so that the printable
// area's corner is seen where it is: left 36, top 24, right 18, bottom 30.
constexpr int kLeft = 36;
constexpr int kTop = 24;
constexpr int kPageWidth = 595 - 36 - 18;
constexpr int kPageHeight = 842 - 24 - 30;

void PrintToPdf(const QString &path)
{
    QPrinter &device = Printer().Device();
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(path);
    device.setResolution(72);
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kLeft, kTop, 18, 30), QPageLayout::Point));
}

// The page rendered at 72 dpi, one pixel a point; a null image when it cannot be rendered.
QImage RenderPage(const Sandbox &sandbox, const QString &pdf)
{
    const QString stem = sandbox.file(QStringLiteral("page"));
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                  QStringLiteral("-singlefile"), pdf, stem});
    if (!render.waitForFinished(60000) || render.exitCode() != 0)
        return QImage();
    return QImage(stem + QStringLiteral(".png"));
}

TBitmap Picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    // A dark corner shows which way up the picture was printed.
    image.setPixel(0, 0, qRgb(0, 0, 0));
    TBitmap bitmap;
    bitmap.AssignImage(image);
    return bitmap;
}

class Printing : public testing::Test
{
  protected:
    Sandbox sandbox;
    QString pdf = sandbox.file(QStringLiteral("out.pdf"));

    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
            << "pdftoppm (poppler-utils) is needed; scripts/setup installs it";
        PrintToPdf(pdf);
    }
};

struct PrintCase {
    const char *what;
    QSize picture;
    QSize printed;
};

void PrintTo(const PrintCase &c, std::ostream *out)
{
    *out << c.what;
}

class PrintedRectangle : public Printing, public testing::WithParamInterface<PrintCase>
{
};

TEST_P(PrintedRectangle, StartsAtThePrintableCorner)
{
    const PrintCase &c = GetParam();
    ASSERT_EQ(Printer().PageWidth(), kPageWidth);
    ASSERT_EQ(Printer().PageHeight(), kPageHeight);
    TPicture picture;
    const TBitmap bitmap = Picture(c.picture.width(), c.picture.height());
    picture.Assign(&bitmap);

    PrintPicture(picture, Printer());

    EXPECT_EQ(DrawnImages(testing_support::readFile(pdf), 842),
              std::vector<QRect>{QRect(QPoint(kLeft, kTop), c.printed)});
    // Rendered, the page shows the picture's dark corner at the printable area's corner, and
    // its own colour inside, each device pixel the colour of the nearest picture pixel.
    const QImage page = RenderPage(sandbox, pdf);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.pixel(kLeft, kTop), qRgb(0, 0, 0));
    EXPECT_EQ(page.pixel(kLeft + c.printed.width() / 2, kTop + c.printed.height() / 2),
              qRgb(200, 40, 40));
    EXPECT_EQ(page.pixel(kLeft + c.printed.width() / 2, kTop + c.printed.height() + 2),
              qRgb(255, 255, 255));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PrintedRectangle,
    testing::Values(
        // 541 x 300 / 400 = 405.75
        PrintCase{"landscape on a portrait page", QSize(400, 300), QSize(kPageWidth, 406)},
        // 300 / 900 x 788 = 262.67
        PrintCase{"taller than the page", QSize(300, 900), QSize(263, kPageHeight)},
        PrintCase{"the page's own proportions", QSize(kPageWidth, kPageHeight),
                  QSize(kPageWidth, kPageHeight)},
        PrintCase{"16 x 16 enlarged to the width", QSize(16, 16), QSize(kPageWidth, kPageWidth)}));

TEST_F(Printing, AnEightBitPictureIsPrintedInItsPaletteColours)
{
    TBitmap bitmap;
    bitmap.Allocate(4, 2, TPixelFormat::pf8bit);
    bitmap.SetPalette({qRgb(10, 120, 30), qRgb(0, 0, 200)});
    for (int y = 0; y < 2; ++y)
        std::fill_n(bitmap.ScanLine(y), 4, std::uint8_t(y));
    TPicture picture;
    picture.Assign(&bitmap);

    PrintPicture(picture, Printer());

    const QImage page = RenderPage(sandbox, pdf);
    ASSERT_FALSE(page.isNull());
    // 541 x 2 / 4 = 270.5 rounds to 270: two bands of 135.
    EXPECT_EQ(DrawnImages(testing_support::readFile(pdf), 842),
              std::vector<QRect>{QRect(kLeft, kTop, kPageWidth, 270)});
    EXPECT_EQ(page.pixel(kLeft + 100, kTop + 50), qRgb(10, 120, 30));
    EXPECT_EQ(page.pixel(kLeft + 100, kTop + 200), qRgb(0, 0, 200));
}

// A 2 x 2 icon of 32-bit pixels: directory, one entry, its BITMAPINFOHEADER, pixels, mask.
QByteArray SmallIcon()
{
    QByteArray icon = QByteArray::fromHex("000001000100"
                                          "020200000100200040000000"
                                          "16000000");
    icon += QByteArray::fromHex("28000000020000000400000001002000000000000000000000000000"
                                "000000000000000000000000");
    icon += QByteArray::fromHex("0000ffff0000ffff0000ffff0000ffff");
    icon += QByteArray(8, '\0');
    return icon;
}

TEST_F(Printing, AnEmptyPictureOrAnIconBeginsNoDocument)
{
    TPicture empty;
    EXPECT_THROW(PrintPicture(empty, Printer()), EInvalidGraphicOperation);
    EXPECT_FALSE(QFile::exists(pdf));

    const QString iconPath = sandbox.write(QStringLiteral("small.ico"), SmallIcon());
    TPicture icon;
    icon.LoadFromFile(iconPath);
    ASSERT_EQ(icon.Width(), 2);
    try {
        PrintPicture(icon, Printer());
        ADD_FAILURE() << "an icon was printed";
    } catch (const EConvertError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("TIcon を TBitmap に変換できません"));
    }
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_FALSE(Printer().Printing());
}

} // namespace
