// TBitmap: the writer and reader together, pixel format conversion, resizing, direct rows, and
// what every graphic class gives when it is assigned to another.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <sys/mman.h>

#include <QImage>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/NkDib.h"
#include "support/TestSupport.h"

namespace
{

QRgb Pattern(int x, int y)
{
    return qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 71) & 0xFF, (x * y * 3) & 0xFF);
}

// A picture whose every pixel differs from its neighbours, in the given format.
TBitmap PatternBitmap(TPixelFormat format, int width = 47, int height = 33)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf32bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = bitmap.ScanLine(y) + 4 * x;
            QRgb c = Pattern(x, y);
            p[0] = std::uint8_t(qBlue(c));
            p[1] = std::uint8_t(qGreen(c));
            p[2] = std::uint8_t(qRed(c));
            p[3] = 0;
        }
    bitmap.SetPixelFormat(format);
    return bitmap;
}

TBitmap RoundTrip(const TBitmap &bitmap)
{
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    stream.SetPosition(0);
    TBitmap read;
    read.LoadFromStream(stream);
    return read;
}

void ExpectSamePixels(const TBitmap &a, const TBitmap &b)
{
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    int differing = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            differing += (a.PixelColor(x, y) & 0xFFFFFF) != (b.PixelColor(x, y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0);
}

} // namespace

void PrintTo(TPixelFormat format, std::ostream *os)
{
    *os << BitsPerPixel(format) << "-bit";
}

class BmpRoundTrip : public testing::TestWithParam<TPixelFormat>
{
};

TEST_P(BmpRoundTrip, WritesAndReadsBackEveryPixelAt47By33)
{
    TBitmap original = PatternBitmap(GetParam());
    TBitmap read = RoundTrip(original);
    EXPECT_EQ(read.PixelFormat(), GetParam());
    EXPECT_EQ(read.Palette(), original.Palette());
    ExpectSamePixels(read, original);
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, BmpRoundTrip,
                         testing::Values(TPixelFormat::pf1bit, TPixelFormat::pf4bit,
                                         TPixelFormat::pf8bit, TPixelFormat::pf16bit,
                                         TPixelFormat::pf24bit, TPixelFormat::pf32bit));

struct WriterCase {
    const char *name;
    std::function<TBitmap()> make;
};

void PrintTo(const WriterCase &value, std::ostream *out)
{
    *out << value.name;
}

class BmpWriterKeepsColours : public testing::TestWithParam<WriterCase>
{
};

TEST_P(BmpWriterKeepsColours, ThroughAFileAt47By33)
{
    TBitmap original = GetParam().make();
    testing_support::Sandbox sandbox;
    const QString path = sandbox.file(QStringLiteral("out.bmp"));
    original.SaveToFile(path);
    TBitmap read;
    read.LoadFromFile(path);
    EXPECT_EQ(read.PixelFormat(), original.PixelFormat());
    EXPECT_EQ(read.Is555(), original.Is555());
    ExpectSamePixels(read, original);
}

// Indices 0 … 3 over a palette of two colours: the pixels past the palette show black.
TBitmap ShortPalette(TPixelFormat format, std::vector<QRgb> palette)
{
    TBitmap bitmap;
    bitmap.Allocate(47, 33, format);
    const int bits = BitsPerPixel(format);
    for (int y = 0; y < 33; ++y) {
        std::uint8_t *row = bitmap.ScanLine(y);
        std::memset(row, 0, bitmap.RowBytes());
        for (int x = 0; x < 47; ++x) {
            unsigned index = unsigned(x + y) % (bits == 1 ? 2u : 4u);
            if (bits == 8)
                row[x] = std::uint8_t(index);
            else if (bits == 4)
                row[x >> 1] |= std::uint8_t(index << (x & 1 ? 0 : 4));
            else
                row[x >> 3] |= std::uint8_t(index << (7 - (x & 7)));
        }
    }
    bitmap.SetPalette(std::move(palette));
    return bitmap;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BmpWriterKeepsColours,
    testing::Values(
        WriterCase{"Rgb555",
                   [] {
                       TBitmap bitmap;
                       bitmap.Allocate(47, 33, TPixelFormat::pf16bit, true);
                       for (int y = 0; y < 33; ++y)
                           for (int x = 0; x < 47; ++x) {
                               unsigned v = unsigned(x * 691 + y * 37) & 0x7FFF;
                               bitmap.ScanLine(y)[2 * x] = std::uint8_t(v);
                               bitmap.ScanLine(y)[2 * x + 1] = std::uint8_t(v >> 8);
                           }
                       return bitmap;
                   }},
        WriterCase{
            "EightBitTwoColours",
            [] {
                return ShortPalette(TPixelFormat::pf8bit, {qRgb(255, 0, 0), qRgb(0, 0, 255)});
            }},
        WriterCase{"FourBitNoPalette", [] { return ShortPalette(TPixelFormat::pf4bit, {}); }},
        WriterCase{"OneBitOneColour",
                   [] { return ShortPalette(TPixelFormat::pf1bit, {qRgb(9, 99, 199)}); }}),
    [](const testing::TestParamInfo<WriterCase> &info) { return std::string(info.param.name); });

TEST(BmpWriter, WritesHeadersTableAndPaddedRowsOfTheSizeTheyClaim)
{
    TBitmap bitmap = PatternBitmap(TPixelFormat::pf8bit, 5, 3);
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    const std::uint8_t *file = stream.Memory();
    std::size_t colours = bitmap.Palette().size();
    // 14 + 40 + the colour table + 3 rows of 8 bytes (5 pixels padded).
    EXPECT_EQ(stream.Size(), 14 + 40 + 4 * colours + 3 * 8);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(file[2] | file[3] << 8, int(stream.Size()));
    EXPECT_EQ(file[10] | file[11] << 8, int(14 + 40 + 4 * colours));
    EXPECT_EQ(file[28], 8);
}

TEST(BmpWriter, AnEmptyBitmapWritesNothing)
{
    TBitmap empty;
    TMemoryStream stream;
    empty.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 0u);
}

TEST(Bitmap, GoingTo32BitsAndBackKeepsEveryColour)
{
    TBitmap bitmap = PatternBitmap(TPixelFormat::pf24bit);
    TBitmap copy;
    copy.CopyFrom(bitmap);
    copy.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(copy.RowBytes(), 47u * 4);
    ExpectSamePixels(copy, bitmap);
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    ExpectSamePixels(copy, bitmap);
}

TEST(Bitmap, AnIndexedPictureBecomesItsPaletteColours)
{
    TBitmap indexed = PatternBitmap(TPixelFormat::pf8bit);
    TBitmap direct;
    direct.CopyFrom(indexed);
    direct.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_TRUE(direct.Palette().empty());
    ExpectSamePixels(direct, indexed);
}

TEST(Bitmap, ResizingKeepsThePixelsInsideAndAddsBlack)
{
    TBitmap bitmap = PatternBitmap(TPixelFormat::pf4bit, 5, 3);
    TBitmap before;
    before.CopyFrom(bitmap);
    bitmap.SetSize(7, 2);
    ASSERT_EQ(bitmap.Width(), 7);
    ASSERT_EQ(bitmap.Height(), 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bitmap.PixelColor(x, y), before.PixelColor(x, y));
        EXPECT_EQ(bitmap.ScanLine(y)[3] & 0x0F, 0); // pixel 7 (index 0)
    }
}

TEST(Bitmap, ThePictureAfterALargeOneFreedTakesItsRowsAtOnce)
{
    // 3000 × 3000 at 24 bits: rows mapped on their own, put aside on another thread when freed.
    const std::uint8_t *freedRows = nullptr;
    {
        TBitmap large;
        large.Allocate(3000, 3000, TPixelFormat::pf24bit);
        freedRows = large.ScanLine(0);
    }
    TBitmap next;
    next.Allocate(3000, 2900, TPixelFormat::pf24bit);
    EXPECT_EQ(next.ScanLine(0), freedRows);
}

TEST(Bitmap, APictureOfAnotherSizeGivesBackTheRowsKeptFromTheLastOne)
{
    std::uint8_t *freedRows = nullptr;
    {
        TBitmap large;
        large.Allocate(3000, 3000, TPixelFormat::pf24bit);
        freedRows = large.ScanLine(0);
    }
    TBitmap larger;
    larger.Allocate(6000, 3000, TPixelFormat::pf24bit);
    const std::uint8_t *rows = larger.ScanLine(0);
    const std::size_t length = larger.RowBytes() * 3000;
    // The freed block is unmapped (its addresses free, or reused for the new rows), not kept in
    // memory beside them.
    unsigned char resident = 0;
    const bool mapped = ::mincore(freedRows, 4096, &resident) == 0;
    EXPECT_TRUE(!mapped || (freedRows >= rows && freedRows < rows + length));
}

TEST(Bitmap, DrawingWrapsTheRowsWithoutACopy)
{
    for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit,
                                TPixelFormat::pf32bit}) {
        TBitmap bitmap = PatternBitmap(format);
        QImage image = bitmap.ToImage();
        EXPECT_EQ(image.constBits(), bitmap.ScanLine(0)) << BitsPerPixel(format);
        EXPECT_EQ(image.pixel(3, 2) & 0xFFFFFF, bitmap.PixelColor(3, 2) & 0xFFFFFF)
            << BitsPerPixel(format);
    }
}

// What a graphic of each class gives when it is assigned to a bitmap, an NkDIB image and a JPEG
// image: the target's class and bit count afterwards, or a conversion error.
struct AssignCase {
    const char *name;
    std::function<std::unique_ptr<TGraphic>()> source;
    std::function<std::unique_ptr<TGraphic>()> target;
    int expectedBits; // 0: EConvertError
};

void PrintTo(const AssignCase &c, std::ostream *os)
{
    *os << c.name;
}

namespace
{

std::unique_ptr<TGraphic> BitmapOf(TPixelFormat format)
{
    return std::make_unique<TBitmap>(PatternBitmap(format, 6, 4));
}

std::unique_ptr<TGraphic> JpegOf()
{
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(*BitmapOf(TPixelFormat::pf24bit));
    return jpeg;
}

std::unique_ptr<TGraphic> DibOf(TPixelFormat format)
{
    auto dib = std::make_unique<TNkDIB>();
    dib->Assign(*BitmapOf(format));
    return dib;
}

int BitsOf(const TGraphic &graphic)
{
    if (auto *bitmap = dynamic_cast<const TBitmap *>(&graphic))
        return bitmap->BitCount();
    if (auto *dib = dynamic_cast<const TNkDIB *>(&graphic))
        return dib->BitCount();
    if (auto *jpeg = dynamic_cast<const TJPEGImage *>(&graphic))
        return jpeg->Bitmap().BitCount();
    return -1;
}

auto MakeBitmap = [] { return std::make_unique<TBitmap>(); };
auto MakeDib = [] { return std::make_unique<TNkDIB>(); };
auto MakeJpeg = [] { return std::make_unique<TJPEGImage>(); };

} // namespace

class AssignMatrix : public testing::TestWithParam<AssignCase>
{
};

TEST_P(AssignMatrix, GivesTheStatedClassAndDepth)
{
    std::unique_ptr<TGraphic> source = GetParam().source();
    std::unique_ptr<TGraphic> target = GetParam().target();
    if (GetParam().expectedBits == 0) {
        EXPECT_THROW(target->Assign(*source), EConvertError);
        EXPECT_TRUE(target->Empty());
        return;
    }
    target->Assign(*source);
    EXPECT_EQ(BitsOf(*target), GetParam().expectedBits);
    EXPECT_EQ(target->Width(), source->Width());
    EXPECT_EQ(target->Height(), source->Height());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, AssignMatrix,
    testing::Values(
        AssignCase{"bitmap8_to_bitmap", [] { return BitmapOf(TPixelFormat::pf8bit); }, MakeBitmap,
                   8},
        AssignCase{"jpeg_to_bitmap", JpegOf, MakeBitmap, 24},
        AssignCase{"dib4_to_bitmap", [] { return DibOf(TPixelFormat::pf4bit); }, MakeBitmap, 4},
        AssignCase{"icon_to_bitmap", [] { return std::make_unique<TIcon>(); }, MakeBitmap, 0},
        AssignCase{"metafile_to_bitmap", [] { return std::make_unique<TMetafile>(); }, MakeBitmap,
                   0},
        AssignCase{"bitmap1_to_dib", [] { return BitmapOf(TPixelFormat::pf1bit); }, MakeDib, 1},
        AssignCase{"bitmap4_to_dib", [] { return BitmapOf(TPixelFormat::pf4bit); }, MakeDib, 4},
        AssignCase{"bitmap8_to_dib", [] { return BitmapOf(TPixelFormat::pf8bit); }, MakeDib, 8},
        AssignCase{"bitmap16_to_dib", [] { return BitmapOf(TPixelFormat::pf16bit); }, MakeDib, 24},
        AssignCase{"bitmap24_to_dib", [] { return BitmapOf(TPixelFormat::pf24bit); }, MakeDib, 24},
        AssignCase{"bitmap32_to_dib", [] { return BitmapOf(TPixelFormat::pf32bit); }, MakeDib, 24},
        AssignCase{"icon_to_dib", [] { return std::make_unique<TIcon>(); }, MakeDib, 0},
        AssignCase{"bitmap32_to_jpeg", [] { return BitmapOf(TPixelFormat::pf32bit); }, MakeJpeg,
                   32},
        AssignCase{"metafile_to_jpeg", [] { return std::make_unique<TMetafile>(); }, MakeJpeg, 0}),
    [](const testing::TestParamInfo<AssignCase> &info) { return std::string(info.param.name); });

TEST(AssignMatrix, AssigningKeepsThePixelsAndThePalette)
{
    TBitmap source = PatternBitmap(TPixelFormat::pf8bit, 6, 4);
    TNkDIB dib;
    dib.Assign(source);
    TBitmap back;
    back.Assign(dib);
    EXPECT_EQ(back.Palette(), source.Palette());
    ExpectSamePixels(back, source);
}

TEST(AssignMatrix, TheConversionErrorNamesBothClasses)
{
    TIcon icon;
    TBitmap bitmap;
    try {
        bitmap.Assign(icon);
        FAIL();
    } catch (const EConvertError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("TIcon を TBitmap に変換できません"));
    }
}
