// Turning pictures: sizes and pixels of small hand-made pictures, the fast path against the
// rotation written the slow, literal way, and what each graphic class holds afterwards.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/NkDib.h"
#include "platform/graphics/Rotation.h"

namespace
{

// A 32-bit picture whose pixel (x, y) holds the word 0xAA000000 | y << 12 | x, so every pixel of
// a result names the source pixel it came from.
TBitmap Numbered(int width, int height, TPixelFormat format = TPixelFormat::pf32bit)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf32bit);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(bitmap.ScanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xAA000000u | std::uint32_t(y) << 12 | std::uint32_t(x);
    }
    if (format != TPixelFormat::pf32bit)
        bitmap.SetPixelFormat(format);
    return bitmap;
}

std::uint32_t At(const TBitmap &bitmap, int x, int y)
{
    return reinterpret_cast<const std::uint32_t *>(bitmap.ScanLine(y))[x];
}

std::vector<std::uint32_t> Words(const TBitmap &bitmap)
{
    std::vector<std::uint32_t> words;
    words.reserve(std::size_t(bitmap.Width()) * std::size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(bitmap.ScanLine(y));
        words.insert(words.end(), row, row + bitmap.Width());
    }
    return words;
}

// The rotation as its rule states it, pixel by pixel: the source point carried in long double
// by two additions per pixel and a correction per row, floored, and looked up.
TBitmap LiteralRotation(const TBitmap &source, std::int32_t angle)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double theta = static_cast<long double>(angle) * pi / 180;
    const long double c = cosl(theta);
    const long double s = sinl(theta);
    const int w = source.Width();
    const int h = source.Height();
    const int dw = int(nearbyintl(fabsl(c * w) + fabsl(s * h)));
    const int dh = int(nearbyintl(fabsl(s * w) + fabsl(c * h)));
    TBitmap result;
    result.Allocate(dw, dh, TPixelFormat::pf32bit);
    long double x = static_cast<long double>(w) / 2 -
                    c * (static_cast<long double>(dw) / 2 - 0.5L) -
                    s * (static_cast<long double>(dh) / 2 - 0.5L);
    long double y = static_cast<long double>(h) / 2 +
                    s * (static_cast<long double>(dw) / 2 - 0.5L) -
                    c * (static_cast<long double>(dh) / 2 - 0.5L);
    const auto *pixels = reinterpret_cast<const std::uint32_t *>(source.ScanLine(0));
    for (int j = 0; j < dh; ++j) {
        auto *row = reinterpret_cast<std::uint32_t *>(result.ScanLine(j));
        for (int i = 0; i < dw; ++i) {
            const long double fx = floorl(x);
            const long double fy = floorl(y);
            if (fx >= 0 && fx < w && fy >= 0 && fy < h)
                row[i] = pixels[std::size_t(fy) * std::size_t(w) + std::size_t(fx)];
            else
                row[i] = kRotationBackground;
            x = x + c;
            y = y - s;
        }
        x = x + s - c * dw;
        y = y + c + s * dw;
    }
    return result;
}

struct SmallTurn {
    std::int32_t angle;
    int width;
    int height;
    // Each result pixel as "x,y" of its source pixel or "-" for the background, row by row.
    std::vector<std::string> rows;
};

void PrintTo(const SmallTurn &value, std::ostream *out)
{
    *out << "by " << value.angle << " to " << value.width << " x " << value.height;
}

std::string Describe(std::uint32_t word)
{
    if (word == kRotationBackground)
        return "-";
    return std::to_string(word & 0xFFF) + "," + std::to_string((word >> 12) & 0xFFF);
}

class TurnOfThreeByTwo : public testing::TestWithParam<SmallTurn>
{
};

} // namespace

TEST_P(TurnOfThreeByTwo, GivesTheSizeAndSourcePixels)
{
    const SmallTurn &turn = GetParam();
    TBitmap source = Numbered(3, 2, TPixelFormat::pf24bit);
    TBitmap result = RotatedBitmap(source, turn.angle);
    EXPECT_EQ(result.PixelFormat(), TPixelFormat::pf32bit);
    ASSERT_EQ(result.Width(), turn.width);
    ASSERT_EQ(result.Height(), turn.height);
    ASSERT_EQ(int(turn.rows.size()), turn.height);
    for (int y = 0; y < turn.height; ++y) {
        std::string row;
        for (int x = 0; x < turn.width; ++x)
            row += (x ? " " : "") + Describe(At(result, x, y));
        EXPECT_EQ(row, turn.rows[std::size_t(y)]) << "row " << y;
    }
}

// 45: 3.54 rounds to 4 both ways; 30: 3.598 to 4 and 3.232 to 3. Corners are background.
INSTANTIATE_TEST_SUITE_P(
    Rotation, TurnOfThreeByTwo,
    testing::Values(SmallTurn{90, 2, 3, {"0,1 0,0", "1,1 1,0", "2,1 2,0"}},
                    SmallTurn{270, 2, 3, {"2,0 2,1", "1,0 1,1", "0,0 0,1"}},
                    SmallTurn{180, 3, 2, {"2,1 1,1 0,1", "2,0 1,0 0,0"}},
                    SmallTurn{0, 3, 2, {"0,0 1,0 2,0", "0,1 1,1 2,1"}},
                    SmallTurn{360, 3, 2, {"0,0 1,0 2,0", "0,1 1,1 2,1"}},
                    SmallTurn{
                        45, 4, 4, {"- 0,0 - -", "0,1 0,1 1,0 -", "- 1,1 2,1 2,0", "- - 2,1 -"}},
                    SmallTurn{30, 4, 3, {"- 0,0 - -", "0,1 1,1 1,0 2,0", "- - 2,1 -"}}));

TEST(Rotation, FourQuarterTurnsGiveBackThePixels)
{
    const TBitmap source = Numbered(7, 5);
    TBitmap turned;
    turned.CopyFrom(source);
    for (int i = 0; i < 4; ++i)
        turned = RotatedBitmap(turned, 90);
    ASSERT_EQ(turned.Width(), 7);
    ASSERT_EQ(turned.Height(), 5);
    EXPECT_EQ(Words(turned), Words(source));
}

// The fast path (runs of integer steps, bands of rows on worker threads) against the literal
// chain, bit for bit. The long sides reach coordinates of a few thousand, where a long double
// step rounds differently in each binade.
TEST(Rotation, MatchesTheLiteralChainBitForBit)
{
    const std::vector<std::pair<int, int>> sizes = {{1, 1},    {1, 9},    {7, 5},   {33, 17},
                                                    {101, 61}, {1999, 7}, {7, 1999}};
    const std::vector<std::int32_t> angles = {0, 1, 30, 45, 89, 90, 91, 180, 269, 270, 359};
    for (auto [width, height] : sizes) {
        const TBitmap source = Numbered(width, height);
        for (std::int32_t angle : angles) {
            const TBitmap expected = LiteralRotation(source, angle);
            const TRotationGeometry geometry = RotationGeometryOf(angle, width, height);
            ASSERT_EQ(geometry.width, expected.Width());
            ASSERT_EQ(geometry.height, expected.Height());
            for (int threads : {1, 4}) {
                TBitmap result;
                result.Allocate(geometry.width, geometry.height, TPixelFormat::pf32bit);
                RotateRows(source, result, geometry, threads);
                EXPECT_EQ(Words(result), Words(expected))
                    << width << " x " << height << " by " << angle << " on " << threads
                    << " threads";
            }
        }
    }
}

TEST(Rotation, EmptyPictureGivesAnEmptyResult)
{
    TBitmap empty;
    TBitmap result = RotatedBitmap(empty, 30);
    EXPECT_TRUE(result.Empty());
    EXPECT_EQ(result.PixelFormat(), TPixelFormat::pf32bit);
}

TEST(Rotation, IconCannotBeTurned)
{
    TIcon icon;
    EXPECT_THROW(RotatedBitmap(icon, 90), EConvertError);
}

// The graphic object stays of its class and takes the turned pixels.
TEST(Rotation, EachClassHoldsTheTurnedPicture)
{
    const TBitmap source = Numbered(3, 2, TPixelFormat::pf24bit);

    TBitmap bitmap;
    bitmap.CopyFrom(source);
    AssignRotated(bitmap, RotatedBitmap(bitmap, 90));
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.PixelColor(0, 0), source.PixelColor(0, 1));

    TJPEGImage jpeg;
    jpeg.Assign(source);
    AssignRotated(jpeg, RotatedBitmap(jpeg, 90));
    EXPECT_EQ(jpeg.Width(), 2);
    EXPECT_EQ(jpeg.Height(), 3);
    EXPECT_EQ(jpeg.Bitmap().PixelColor(1, 2), source.PixelColor(2, 0));

    TNkDIB dib;
    dib.Assign(source);
    AssignRotated(dib, RotatedBitmap(dib, 270));
    EXPECT_EQ(dib.BitCount(), 24);
    EXPECT_EQ(dib.Width(), 2);
    EXPECT_EQ(dib.Pixels(0, 0), source.PixelColor(2, 0) & 0xFFFFFFu);
}
