// TImage's shrink of a large picture, split over threads: the pixels shown are those of the
// single-threaded box average, for every pixel format it handles and for sizes that do not divide.
// A copy scaled ahead by the look-ahead shows the same pixels as the paint's own scaling.

#include <gtest/gtest.h>

#include <cstdint>

#include <QDeadlineTimer>
#include <QImage>
#include <QPixmap>
#include <QThread>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/JpegPrefetch.h"
#include "platform/graphics/Picture.h"
#include "support/TestSupport.h"

namespace
{

struct ShrinkCase {
    TPixelFormat format;
    int width, height;  // the picture: large enough for several bands
    int shownW, shownH; // the control
};

void PrintTo(const ShrinkCase &c, std::ostream *os)
{
    *os << BitsPerPixel(c.format) << "-bit " << c.width << "x" << c.height << " to " << c.shownW
        << "x" << c.shownH;
}

// Pixels that differ from their neighbours everywhere, so that a box taken one row or column off
// gives another average.
TBitmap Noise(const ShrinkCase &c)
{
    TBitmap bitmap;
    bitmap.Allocate(c.width, c.height, c.format);
    std::uint32_t state = 12345;
    const int bytes = c.format == TPixelFormat::pf8bit    ? 1
                      : c.format == TPixelFormat::pf24bit ? 3
                                                          : 4;
    for (int y = 0; y < c.height; ++y) {
        std::uint8_t *row = bitmap.ScanLine(y);
        for (int i = 0; i < c.width * bytes; ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = std::uint8_t(state >> 24);
        }
    }
    if (c.format == TPixelFormat::pf8bit) {
        std::vector<QRgb> palette(200); // entries past the palette's end show black
        for (int i = 0; i < 200; ++i)
            palette[std::size_t(i)] = qRgb(i, 255 - i, (i * 7) % 256);
        bitmap.SetPalette(std::move(palette));
    }
    return bitmap;
}

class ImageShrink : public testing::TestWithParam<ShrinkCase>
{
};

TEST_P(ImageShrink, ShowsTheSinglePassAverage)
{
    const ShrinkCase c = GetParam();
    TBitmap picture = Noise(c);
    TImage image;
    image.SetStretch(true);
    image.resize(c.shownW, c.shownH);
    image.Picture().Assign(&picture);
    QImage shown = image.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected =
        picture.SmoothScaled(QSize(c.shownW, c.shownH)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), expected.size());
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(shown.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageShrink,
                         testing::Values(ShrinkCase{TPixelFormat::pf24bit, 3001, 2003, 397, 251},
                                         ShrinkCase{TPixelFormat::pf32bit, 2500, 1900, 640, 477},
                                         ShrinkCase{TPixelFormat::pf8bit, 2999, 2001, 1499, 1000},
                                         // More threads than target rows would be asked for.
                                         ShrinkCase{TPixelFormat::pf24bit, 4000, 1200, 800, 3}));

struct ReadyCopyCase {
    int width, height;        // the JPEG file
    int shownW, shownH;       // the control
    int expectedW, expectedH; // the size the look-ahead was told
};

void PrintTo(const ReadyCopyCase &c, std::ostream *os)
{
    *os << c.width << "x" << c.height << " shown at " << c.shownW << "x" << c.shownH
        << ", scaled ahead to " << c.expectedW << "x" << c.expectedH;
}

class ImageReadyCopy : public testing::TestWithParam<ReadyCopyCase>
{
};

QImage Shown(TImage &image)
{
    return image.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_P(ImageReadyCopy, ShowsThePaintsOwnPixels)
{
    const ReadyCopyCase c = GetParam();
    RegisterBuiltinGraphicFormats();
    testing_support::Sandbox sandbox;
    const QString path = sandbox.file(QStringLiteral("ahead.jpg"));
    {
        TJPEGImage source;
        source.Assign(Noise(ShrinkCase{TPixelFormat::pf24bit, c.width, c.height, 0, 0}));
        source.SaveToFile(path);
    }
    const QSize expected(c.expectedW, c.expectedH);
    JpegPrefetch::Start(path, JpegPrefetch::TPriority::Normal,
                        [expected](QSize) { return expected; });
    QDeadlineTimer deadline(20000);
    while (!JpegPrefetch::Finished() && !deadline.hasExpired())
        QThread::msleep(5);

    TImage image;
    image.SetStretch(true);
    image.resize(c.shownW, c.shownH);
    image.Picture().LoadFromFile(path);
    const QImage first = Shown(image);
    const bool drawnAhead = image.ScaleCount() == 0;
    const QImage again = Shown(image);
    const QImage own = image.Picture().Graphic()->Pixels()->SmoothScaled(QSize(c.shownW, c.shownH));

    EXPECT_EQ(drawnAhead, expected == QSize(c.shownW, c.shownH));
    ASSERT_EQ(first.size(), own.size());
    for (const QImage *shown : {&first, &again})
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x)
                ASSERT_EQ(shown->pixel(x, y), own.pixel(x, y))
                    << (shown == &first ? "first" : "second") << " paint at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageReadyCopy,
    testing::Values(ReadyCopyCase{2400, 1800, 397, 251, 397, 251},   // large: painted in strips
                    ReadyCopyCase{900, 700, 617, 480, 617, 480},     // under half: Qt's scaling
                    ReadyCopyCase{2400, 1800, 397, 251, 400, 250})); // the window changed

} // namespace
