// TNkDIB: per-pixel access as mirroring uses it, .dib files, drawing stretched.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "platform/graphics/NkDib.h"
#include "platform/graphics/Picture.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;

namespace
{

// One row of five pixels a b c d e (palette indices 10 to 14 of a 256-grey palette).
TBitmap FiveIndexedPixels()
{
    TBitmap bitmap;
    bitmap.Allocate(5, 1, TPixelFormat::pf8bit);
    std::vector<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(qRgb(i, 255 - i, i / 2));
    bitmap.SetPalette(palette);
    for (int x = 0; x < 5; ++x)
        bitmap.ScanLine(0)[x] = std::uint8_t(10 + x);
    return bitmap;
}

void MirrorLeftRight(TNkDIB &dib)
{
    int w = dib.Width();
    for (int y = 0; y < dib.Height(); ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            std::uint32_t left = dib.Pixels(x, y);
            dib.SetPixels(x, y, dib.Pixels(w - 1 - x, y));
            dib.SetPixels(w - 1 - x, y, left);
        }
}

} // namespace

TEST(NkDib, MirroringSwapsPaletteIndicesAndKeepsThePalette)
{
    TBitmap source = FiveIndexedPixels();
    TNkDIB dib;
    dib.Assign(source);
    MirrorLeftRight(dib);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(dib.Pixels(x, 0), std::uint32_t(14 - x));
    EXPECT_EQ(dib.Palette(), source.Palette());
    EXPECT_EQ(dib.BitCount(), 8);

    TPicture picture;
    picture.Assign(&dib);
    ASSERT_NE(dynamic_cast<TNkDIB *>(picture.Graphic()), nullptr);
    MirrorLeftRight(dib);
    picture.Assign(&dib);
    EXPECT_EQ(static_cast<TNkDIB *>(picture.Graphic())->Pixels(0, 0), 10u);
}

TEST(NkDib, TrueColourPixelsReadAndWriteAsRgb)
{
    TBitmap source;
    source.Allocate(2, 2, TPixelFormat::pf32bit);
    for (int y = 0; y < 2; ++y)
        std::fill_n(source.ScanLine(y), 8, std::uint8_t(0));
    source.ScanLine(1)[4] = 0x30; // blue of (1, 1)
    source.ScanLine(1)[5] = 0x20;
    source.ScanLine(1)[6] = 0x10;
    TNkDIB dib;
    dib.Assign(source);
    EXPECT_EQ(dib.BitCount(), 24);
    EXPECT_EQ(dib.Pixels(1, 1), 0x102030u);
    dib.SetPixels(0, 0, dib.Pixels(1, 1));
    EXPECT_EQ(dib.Bitmap().PixelColor(0, 0), qRgb(0x10, 0x20, 0x30));
}

TEST(NkDib, DrawsStretchedIntoTheRectangle)
{
    TBitmap source = FiveIndexedPixels();
    TNkDIB dib;
    dib.Assign(source);
    QImage canvas(50, 20, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    dib.Draw(painter, QRect(0, 0, 50, 10));
    painter.end();
    EXPECT_EQ(canvas.pixel(2, 5), source.PixelColor(0, 0));  // inside the first pixel
    EXPECT_EQ(canvas.pixel(47, 5), source.PixelColor(4, 0)); // inside the last
    EXPECT_EQ(canvas.pixel(25, 15), qRgb(0, 0, 0));          // below the rectangle
}

TEST(NkDib, ADibFileSavedAndOpenedAgainKeepsItsPixels)
{
    RegisterBuiltinGraphicFormats();
    testing_support::Sandbox sandbox;
    TBitmap source = FiveIndexedPixels();
    TNkDIB dib;
    dib.Assign(source);
    QString path = sandbox.file(QStringLiteral("five.DIB"));
    dib.SaveToFile(path);
    TPicture picture;
    picture.LoadFromFile(path);
    auto *loaded = dynamic_cast<TNkDIB *>(picture.Graphic());
    ASSERT_NE(loaded, nullptr);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(loaded->Pixels(x, 0), dib.Pixels(x, 0));
    EXPECT_EQ(loaded->Palette(), dib.Palette());
}

TEST(NkDib, TheCorpusDibFilesLoadAtTheirSize)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    struct Case {
        const char *file;
        int width, height, bits;
    };
    for (const Case &c : {Case{"dib/pillow/clipboard.dib", 296, 176, 24},
                          Case{"dib/apache-poi/clock.dib", 192, 176, 24},
                          Case{"dib/apache-poi/sci_cec.dib", 8, 8, 1}}) {
        SCOPED_TRACE(c.file);
        TNkDIB dib;
        dib.LoadFromFile(corpusPath(QString::fromUtf8(c.file)));
        EXPECT_EQ(dib.Width(), c.width);
        EXPECT_EQ(dib.Height(), c.height);
        EXPECT_EQ(dib.BitCount(), c.bits);
        QImage canvas(c.width, c.height, QImage::Format_RGB32);
        canvas.fill(Qt::magenta);
        QPainter painter(&canvas);
        dib.Draw(painter, canvas.rect());
        painter.end();
        EXPECT_NE(canvas.pixel(c.width / 2, c.height / 2), qRgb(255, 0, 255));
    }
}
