// Mirroring into an NkDIB image: the rule's own per-pixel swap through the NkDIB image's pixel
// access, compared with the row-wise mirroring on every depth, and the cases a user sees.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/Mirror.h"
#include "platform/graphics/NkDib.h"

namespace
{

// A picture of the depth whose pixels differ from their neighbours: 13 × 5, so 1- and 4-bit rows
// end inside a byte and 24-bit rows carry padding.
TBitmap Patterned(TPixelFormat format, int width = 13, int height = 5)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf32bit);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(bitmap.ScanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = std::uint32_t((x * 37 + y * 91) % 256) << 16 |
                     std::uint32_t(x * 19 % 256) << 8 | std::uint32_t(y * 53 % 256);
    }
    bitmap.SetPixelFormat(format);
    return bitmap;
}

// The mirroring as its rule states it: a bitmap assigned to an NkDIB image, pixels swapped with
// the image's pixel read and write.
std::unique_ptr<TNkDIB> LiteralMirror(const TBitmap &picture, TMirror direction)
{
    TBitmap bitmap;
    bitmap.Assign(picture);
    auto result = std::make_unique<TNkDIB>();
    TNkDIB &dib = *result;
    dib.Assign(bitmap);
    const int w = dib.Width();
    const int h = dib.Height();
    if (direction == TMirror::LeftRight) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < (w + 1) / 2; ++x) {
                const std::uint32_t first = dib.Pixels(x, y);
                dib.SetPixels(x, y, dib.Pixels(w - 1 - x, y));
                dib.SetPixels(w - 1 - x, y, first);
            }
    } else {
        for (int y = 0; y < (h + 1) / 2; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t first = dib.Pixels(x, y);
                dib.SetPixels(x, y, dib.Pixels(x, h - 1 - y));
                dib.SetPixels(x, h - 1 - y, first);
            }
    }
    return result;
}

std::vector<std::uint32_t> PixelsOf(const TNkDIB &dib)
{
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < dib.Height(); ++y)
        for (int x = 0; x < dib.Width(); ++x)
            pixels.push_back(dib.Pixels(x, y));
    return pixels;
}

} // namespace

TEST(Mirror, EveryDepthMatchesTheRulesPerPixelSwap)
{
    for (TPixelFormat format :
         {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf16bit,
          TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        const TBitmap picture = Patterned(format);
        for (TMirror direction : {TMirror::LeftRight, TMirror::TopBottom}) {
            const std::unique_ptr<TNkDIB> expected = LiteralMirror(picture, direction);
            for (int threads : {1, 3}) {
                std::unique_ptr<TNkDIB> mirrored = MirroredDib(&picture, direction, threads);
                SCOPED_TRACE(testing::Message()
                             << BitsPerPixel(format) << " bits, "
                             << (direction == TMirror::LeftRight ? "left-right" : "top-bottom")
                             << ", " << threads << " threads");
                EXPECT_EQ(mirrored->BitCount(), expected->BitCount());
                EXPECT_EQ(mirrored->Palette(), expected->Palette());
                EXPECT_EQ(PixelsOf(*mirrored), PixelsOf(*expected));
            }
        }
    }
}

TEST(Mirror, FivePixelRowBothWaysAndTwice)
{
    TBitmap row;
    row.Allocate(5, 1, TPixelFormat::pf8bit);
    std::vector<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(qRgb(i, 255 - i, i / 3));
    row.SetPalette(palette);
    for (int x = 0; x < 5; ++x)
        row.ScanLine(0)[x] = std::uint8_t('a' + x);

    std::unique_ptr<TNkDIB> once = MirroredDib(&row, TMirror::LeftRight);
    EXPECT_EQ(PixelsOf(*once), (std::vector<std::uint32_t>{'e', 'd', 'c', 'b', 'a'}));
    EXPECT_EQ(once->BitCount(), 8);
    EXPECT_EQ(once->Palette(), row.Palette());
    std::unique_ptr<TNkDIB> twice = MirroredDib(once.get(), TMirror::LeftRight);
    EXPECT_EQ(PixelsOf(*twice), (std::vector<std::uint32_t>{'a', 'b', 'c', 'd', 'e'}));
    // A single row turned top to bottom stays as it is.
    EXPECT_EQ(PixelsOf(*MirroredDib(&row, TMirror::TopBottom)), PixelsOf(*twice));
}

TEST(Mirror, EmptyAndIcon)
{
    EXPECT_TRUE(MirroredDib(nullptr, TMirror::LeftRight)->Empty());
    TBitmap empty;
    EXPECT_TRUE(MirroredDib(&empty, TMirror::TopBottom)->Empty());
    TIcon icon;
    EXPECT_THROW(MirroredDib(&icon, TMirror::LeftRight), EConvertError);
}
