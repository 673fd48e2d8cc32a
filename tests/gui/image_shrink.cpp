// TImage's shrink of a large picture, split over threads: the pixels shown are those of the
// single-threaded box average, for every pixel format it handles and for sizes that do not divide.

#include <gtest/gtest.h>

#include <cstdint>

#include <QImage>
#include <QPixmap>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"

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

} // namespace
