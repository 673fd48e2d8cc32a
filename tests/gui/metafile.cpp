// The metafile graphic: WMF with and without the placeable header and EMF, drawn at known points;
// the mapping modes, world transform, clipping, text and bitmaps; damaged files; the corpus.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/MetafileCanvas.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;

namespace
{

const QRgb White = qRgb(255, 255, 255);
const QRgb Black = qRgb(0, 0, 0);

void put16(QByteArray &bytes, int value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>((value >> 8) & 0xFF));
}

void put32(QByteArray &bytes, std::uint32_t value)
{
    put16(bytes, static_cast<int>(value & 0xFFFF));
    put16(bytes, static_cast<int>(value >> 16));
}

std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// An enhanced metafile whose frame is 100 × 100 pixels of a 96-dpi reference device, so that a
// logical unit of MM_TEXT is one pixel of a 100 × 100 rendering.
class Emf
{
  public:
    Emf &record(std::uint32_t type, std::initializer_list<std::uint32_t> words)
    {
        put32(records_, type);
        put32(records_, static_cast<std::uint32_t>(8 + 4 * words.size()));
        for (std::uint32_t word : words)
            put32(records_, word);
        ++count_;
        return *this;
    }
    Emf &raw(const QByteArray &bytes)
    {
        records_.append(bytes);
        ++count_;
        return *this;
    }
    QByteArray bytes() const
    {
        QByteArray body = records_;
        put32(body, 14); // EMR_EOF
        put32(body, 20);
        put32(body, 0);
        put32(body, 0);
        put32(body, 20);
        QByteArray file;
        for (std::uint32_t word :
             {1u, 88u, 0u, 0u, 99u, 99u, 0u, 0u, 2646u, 2646u, 0x464D4520u, 0x10000u})
            put32(file, word);
        put32(file, static_cast<std::uint32_t>(88 + body.size()));
        put32(file, static_cast<std::uint32_t>(count_ + 2));
        put16(file, 8); // handles
        put16(file, 0);
        for (std::uint32_t word : {0u, 0u, 0u, 960u, 960u, 254u, 254u})
            put32(file, word);
        return file + body;
    }

  private:
    QByteArray records_;
    int count_ = 0;
};

// Words of a WMF record: size in words, function, parameters.
class Wmf
{
  public:
    Wmf &record(std::uint16_t function, std::initializer_list<int> words)
    {
        put32(records_, static_cast<std::uint32_t>(3 + words.size()));
        put16(records_, function);
        for (int word : words)
            put16(records_, word);
        return *this;
    }
    QByteArray bytes(bool placeable, int left = 0, int top = 0, int right = 0, int bottom = 0,
                     int inch = 0) const
    {
        QByteArray body = records_;
        put32(body, 3);
        put16(body, 0); // META_EOF
        QByteArray file;
        if (placeable) {
            put32(file, 0x9AC6CDD7);
            put16(file, 0);
            for (int value : {left, top, right, bottom, inch})
                put16(file, value);
            put32(file, 0);
            put16(file, 0);
        }
        for (int value : {1, 9, 0x300})
            put16(file, value);
        put32(file, static_cast<std::uint32_t>((18 + body.size()) / 2));
        put16(file, 4); // objects
        put32(file, 16);
        put16(file, 0);
        return file + body;
    }

  private:
    QByteArray records_;
};

// EMF record numbers and GDI values the cases use.
enum : std::uint32_t {
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_POLYPOLYGON16 = 91,
};
constexpr std::uint32_t BlackBrush = 0x80000004;
constexpr std::uint32_t NullPen = 0x80000008;

// A black rectangle without outline, in logical units.
Emf &blackRect(Emf &emf, int left, int top, int right, int bottom)
{
    emf.record(EMR_SELECTOBJECT, {BlackBrush}).record(EMR_SELECTOBJECT, {NullPen});
    return emf.record(EMR_RECTANGLE, {std::uint32_t(left), std::uint32_t(top), std::uint32_t(right),
                                      std::uint32_t(bottom)});
}

QByteArray emfText(const QString &text, int x, int y)
{
    QByteArray record;
    const std::uint32_t chars = static_cast<std::uint32_t>(text.size());
    const std::uint32_t stringBytes = (chars * 2 + 3) / 4 * 4;
    const std::uint32_t size = 76 + stringBytes;
    for (std::uint32_t word : {84u, size, 0u, 0u, 0u, 0u, 1u, 0u, 0u, std::uint32_t(x),
                               std::uint32_t(y), chars, 76u, 0u, 0u, 0u, 0u, 0u, 0u})
        put32(record, word);
    for (QChar c : text)
        put16(record, c.unicode());
    while (static_cast<std::uint32_t>(record.size()) < size)
        record.append('\0');
    return record;
}

// EMR_EXTCREATEFONTINDIRECTW for a font of the given em height in logical units.
QByteArray emfFont(std::uint32_t index, int height, std::int32_t escapement = 0)
{
    QByteArray record;
    for (std::uint32_t word :
         {82u, 104u, index, std::uint32_t(-height), 0u, std::uint32_t(escapement), 0u, 700u})
        put32(record, word);
    put32(record, 0); // italic, underline, strike-out, charset
    put32(record, 0);
    const QString face = QStringLiteral("DejaVu Sans");
    for (int i = 0; i < 32; ++i)
        put16(record, i < face.size() ? face[i].unicode() : 0);
    return record;
}

// EMR_STRETCHDIBITS of a 2 × 2 DIB (header with its colour table, then the rows) onto a logical
// rectangle.
QByteArray emfStretchDibits(const QByteArray &info, const QByteArray &bits, int x, int y, int width,
                            int height)
{
    const std::uint32_t offBmi = 80;
    const std::uint32_t offBits = offBmi + static_cast<std::uint32_t>(info.size());
    const std::uint32_t size = (offBits + static_cast<std::uint32_t>(bits.size()) + 3) / 4 * 4;
    QByteArray record;
    for (std::uint32_t word : {81u,
                               size,
                               0u,
                               0u,
                               0u,
                               0u,
                               std::uint32_t(x),
                               std::uint32_t(y),
                               0u,
                               0u,
                               2u,
                               2u,
                               offBmi,
                               std::uint32_t(info.size()),
                               offBits,
                               std::uint32_t(bits.size()),
                               0u,
                               0x00CC0020u,
                               std::uint32_t(width),
                               std::uint32_t(height)})
        put32(record, word);
    record += info + bits;
    while (static_cast<std::uint32_t>(record.size()) < size)
        record.append('\0');
    return record;
}

QByteArray dibHeader(int bitCount, std::uint32_t compression, std::uint32_t colors)
{
    QByteArray header;
    for (std::uint32_t word : {40u, 2u, 2u})
        put32(header, word);
    put16(header, 1);
    put16(header, bitCount);
    put32(header, compression);
    for (std::uint32_t word : {0u, 0u, 0u, colors, 0u})
        put32(header, word);
    return header;
}

// A 24-bit DIB: bottom row red, blue; top row green, black.
QByteArray emfStretchDib(int x, int y, int width, int height)
{
    // Rows of two 3-byte pixels padded to 8 bytes, the bottom row first.
    const QByteArray bits = QByteArray::fromHex("0000ffff0000000000ff000000000000");
    static_assert(sizeof("0000ffff0000000000ff000000000000") - 1 == 2 * 8 * 2);
    return emfStretchDibits(dibHeader(24, 0, 0), bits, x, y, width, height);
}

// An 8-bit run-length DIB with the palette red, blue: the bottom row a run of two reds, then one
// blue at the top left, and the picture ends before the top right pixel.
QByteArray emfStretchRle8(int x, int y, int width, int height)
{
    const QByteArray palette = QByteArray::fromHex("0000ff00ff000000");
    const QByteArray runs = QByteArray::fromHex("0200000001010001");
    static_assert(sizeof("0200000001010001") - 1 == 2 * 8);
    return emfStretchDibits(dibHeader(8, 1, 2) + palette, runs, x, y, width, height);
}

QImage render(const TMetafile &metafile, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(White);
    QPainter painter(&image);
    metafile.Draw(painter, image.rect());
    return image;
}

void load(TMetafile &metafile, const QByteArray &bytes)
{
    TMemoryStream stream(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    metafile.LoadFromStream(stream);
}

bool isInk(QRgb pixel)
{
    return pixel != White;
}

struct Probe {
    int x;
    int y;
    QRgb color;
};

struct DrawingCase {
    const char *name;
    std::function<QByteArray()> file;
    std::vector<Probe> probes; // on a 100 × 100 rendering
};

std::vector<DrawingCase> drawingCases()
{
    return {
        {"EmfMmText",
         [] {
             Emf emf;
             return blackRect(emf, 10, 10, 30, 30).bytes();
         },
         {{20, 20, Black}, {50, 50, White}, {5, 5, White}}},
        {"EmfMmLometricPointsUp",
         [] {
             // 0.1 mm units at 96 dpi, y up from an origin put at the bottom-left corner.
             Emf emf;
             emf.record(EMR_SETMAPMODE, {2}).record(EMR_SETVIEWPORTORGEX, {0, 100});
             return blackRect(emf, 0, 0, 132, 132).bytes();
         },
         {{25, 75, Black}, {75, 25, White}, {25, 25, White}}},
        {"EmfMmAnisotropicFlipped",
         [] {
             Emf emf;
             emf.record(EMR_SETMAPMODE, {8})
                 .record(EMR_SETWINDOWEXTEX, {10, 10})
                 .record(EMR_SETVIEWPORTEXTEX, {100, std::uint32_t(-100)})
                 .record(EMR_SETVIEWPORTORGEX, {0, 100});
             return blackRect(emf, 0, 0, 5, 5).bytes();
         },
         {{25, 75, Black}, {75, 25, White}, {75, 75, White}}},
        {"EmfMmIsotropicKeepsTheAspect",
         [] {
             // A 10 × 20 window in a 100 × 100 viewport: 5 pixels a unit both ways, not 10 across.
             Emf emf;
             emf.record(EMR_SETMAPMODE, {7})
                 .record(EMR_SETWINDOWEXTEX, {10, 20})
                 .record(EMR_SETVIEWPORTEXTEX, {100, 100});
             return blackRect(emf, 0, 0, 10, 10).bytes();
         },
         {{25, 25, Black}, {75, 25, White}}},
        {"EmfWindowOrigin",
         [] {
             Emf emf;
             emf.record(EMR_SETMAPMODE, {8})
                 .record(EMR_SETWINDOWORGEX, {1000, 1000})
                 .record(EMR_SETWINDOWEXTEX, {100, 100})
                 .record(EMR_SETVIEWPORTEXTEX, {100, 100});
             return blackRect(emf, 1050, 1000, 1100, 1050).bytes();
         },
         {{75, 25, Black}, {25, 25, White}, {75, 75, White}}},
        {"EmfWorldTransform",
         [] {
             Emf emf;
             emf.record(EMR_SETWORLDTRANSFORM,
                        {floatBits(2), 0, 0, floatBits(2), floatBits(50), 0});
             return blackRect(emf, 0, 0, 20, 20).bytes();
         },
         {{70, 20, Black}, {20, 20, White}, {70, 60, White}}},
        {"EmfIntersectAndExcludeClip",
         [] {
             Emf emf;
             emf.record(EMR_INTERSECTCLIPRECT, {0, 0, 50, 100})
                 .record(EMR_EXCLUDECLIPRECT, {0, 0, 50, 50});
             return blackRect(emf, 0, 0, 100, 100).bytes();
         },
         {{25, 75, Black}, {25, 25, White}, {75, 75, White}}},
        {"EmfRestoreDcDropsTheClip",
         [] {
             Emf emf;
             emf.record(EMR_SAVEDC, {})
                 .record(EMR_INTERSECTCLIPRECT, {0, 0, 10, 10})
                 .record(EMR_RESTOREDC, {std::uint32_t(-1)});
             return blackRect(emf, 0, 0, 100, 100).bytes();
         },
         {{75, 75, Black}}},
        {"EmfPolyFillAlternateLeavesTheHole",
         [] {
             Emf emf;
             emf.record(EMR_SELECTOBJECT, {BlackBrush}).record(EMR_SELECTOBJECT, {NullPen});
             emf.record(EMR_SETPOLYFILLMODE, {1});
             // Two nested squares, both clockwise: the inner one is a hole only in alternate mode.
             emf.record(EMR_POLYPOLYGON16, {0, 0, 0, 0, 2, 8, 4, 4, 0 | (0 << 16), 100 | (0 << 16),
                                            100 | (100u << 16), 0 | (100u << 16), 25 | (25 << 16),
                                            75 | (25 << 16), 75 | (75u << 16), 25 | (75u << 16)});
             return emf.bytes();
         },
         {{10, 10, Black}, {50, 50, White}}},
        {"EmfStretchDibQuadrants",
         [] { return Emf().raw(emfStretchDib(0, 0, 100, 100)).bytes(); },
         {{25, 25, qRgb(0, 255, 0)},
          {75, 25, Black},
          {25, 75, qRgb(255, 0, 0)},
          {75, 75, qRgb(0, 0, 255)}}},
        {"EmfStretchRunLengthDibLeavesTheSkippedPixel",
         [] { return Emf().raw(emfStretchRle8(0, 0, 100, 100)).bytes(); },
         {{25, 25, qRgb(0, 0, 255)},
          {75, 25, White},
          {25, 75, qRgb(255, 0, 0)},
          {75, 75, qRgb(255, 0, 0)}}},
        {"EmfBrokenObjectIndexStopsThePlayer",
         [] {
             Emf emf;
             blackRect(emf, 0, 0, 50, 50);
             emf.record(EMR_SELECTOBJECT, {99});
             return blackRect(emf, 50, 50, 100, 100).bytes();
         },
         {{25, 25, Black}, {75, 75, White}}},
        {"WmfPlaceableFrameIsTheBoundingBox",
         [] {
             Wmf wmf;
             wmf.record(0x0103, {8}).record(0x020B, {0, 0}).record(0x020C, {1000, 1000});
             wmf.record(0x012D, {0}); // the first object does not exist: nothing breaks before it
             return wmf.bytes(true, 0, 0, 1000, 1000, 1000);
         },
         {{50, 50, White}}},
        {"WmfAnisotropicFlippedRectangle",
         [] {
             Wmf wmf;
             // Parameters come y first: the window's x runs from 1000 down to 0.
             wmf.record(0x0103, {8}).record(0x020B, {0, 1000}).record(0x020C, {1000, -1000});
             wmf.record(0x02FC, {0, 0, 0, 0}).record(0x012D, {0});    // black solid brush
             wmf.record(0x02FA, {5, 0, 0, 0, 0}).record(0x012D, {1}); // null pen
             wmf.record(0x041B, {500, 1000, 0, 500});                 // bottom, right, top, left
             return wmf.bytes(true, 0, 0, 1000, 1000, 960);
         },
         {{25, 25, Black}, {75, 25, White}, {25, 75, White}}},
        {"WmfBrokenObjectIndexStopsThePlayer",
         [] {
             Wmf wmf;
             wmf.record(0x020B, {0, 0}).record(0x020C, {100, 100});
             wmf.record(0x02FC, {0, 0, 0, 0}).record(0x012D, {0});
             wmf.record(0x041B, {50, 50, 0, 0});
             wmf.record(0x012D, {40});
             wmf.record(0x041B, {100, 100, 50, 50});
             return wmf.bytes(false);
         },
         {{25, 25, Black}, {75, 75, White}}},
    };
}

void PrintTo(const DrawingCase &drawing, std::ostream *out)
{
    *out << drawing.name;
}

} // namespace

class MetafileDrawing : public testing::TestWithParam<DrawingCase>
{
};

TEST_P(MetafileDrawing, ShowsThePixelsWhereTheRecordsPutThem)
{
    TMetafile metafile;
    load(metafile, GetParam().file());
    const QImage image = render(metafile, 100, 100);
    for (const Probe &probe : GetParam().probes)
        EXPECT_EQ(image.pixel(probe.x, probe.y), probe.color)
            << "at " << probe.x << ", " << probe.y;
}

INSTANTIATE_TEST_SUITE_P(Records, MetafileDrawing, testing::ValuesIn(drawingCases()),
                         [](const testing::TestParamInfo<DrawingCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Metafile, TakesItsSizeFromThePlaceableBoxTheBareWindowOrTheEmfFrame)
{
    TMetafile placeable;
    load(placeable, Wmf().bytes(true, 100, 200, 1540, 920, 1440)); // 1 × 0.5 inch
    EXPECT_EQ(placeable.Width(), 96);
    EXPECT_EQ(placeable.Height(), 48);

    TMetafile bare;
    load(bare, Wmf().record(0x020B, {-5, 10}).record(0x020C, {50, 200}).bytes(false));
    EXPECT_EQ(bare.Width(), 200);
    EXPECT_EQ(bare.Height(), 50);

    TMetafile enhanced;
    load(enhanced, Emf().bytes());
    EXPECT_EQ(enhanced.Width(), 100);
    EXPECT_EQ(enhanced.Height(), 100);
    EXPECT_TRUE(enhanced.Enhanced());

    // A frame of 100 × 50 metres keeps its proportions within the largest side a bitmap can take.
    QByteArray huge = Emf().bytes();
    for (auto [at, value] : {std::pair{32, 10'000'000u}, std::pair{36, 5'000'000u}})
        for (int i = 0; i < 4; ++i)
            huge[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    TMetafile large;
    load(large, huge);
    EXPECT_EQ(large.Width(), 32767);
    EXPECT_EQ(large.Height(), 16384);
}

TEST(Metafile, DrawsAPlainWmfScaledIntoTheRectangle)
{
    Wmf wmf;
    wmf.record(0x020B, {0, 0}).record(0x020C, {100, 200}); // 200 wide, 100 high
    wmf.record(0x02FC, {0, 0, 0, 0}).record(0x012D, {0});
    wmf.record(0x041B, {100, 200, 0, 100}); // the right half
    TMetafile metafile;
    load(metafile, wmf.bytes(false));
    const QImage image = render(metafile, 100, 50);
    EXPECT_EQ(image.pixel(75, 25), Black);
    EXPECT_EQ(image.pixel(25, 25), White);
}

// Text at (50, 50) in red: where the ink falls tells the alignment.
struct AlignmentCase {
    const char *name;
    std::uint32_t align;
    bool inkLeft, inkRight, inkAbove, inkBelow;
};

void PrintTo(const AlignmentCase &alignment, std::ostream *out)
{
    *out << alignment.name;
}

class TextAlignment : public testing::TestWithParam<AlignmentCase>
{
};

TEST_P(TextAlignment, PutsTheTextOnTheRightSideOfItsReferencePoint)
{
    Emf emf;
    emf.raw(emfFont(1, 20)).record(EMR_SELECTOBJECT, {1}).record(EMR_SETTEXTCOLOR, {0x0000FF});
    emf.record(EMR_SETBKMODE, {1})
        .record(EMR_SETTEXTALIGN, {GetParam().align})
        .raw(emfText(QStringLiteral("HHH"), 50, 50));
    TMetafile metafile;
    load(metafile, emf.bytes());
    const QImage image = render(metafile, 100, 100);
    bool left = false, right = false, above = false, below = false;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const QRgb p = image.pixel(x, y);
            if (!isInk(p))
                continue;
            EXPECT_GT(qRed(p), qBlue(p)) << "the text colour";
            left |= x < 48;
            right |= x > 52;
            above |= y < 48;
            below |= y > 52;
        }
    EXPECT_EQ(left, GetParam().inkLeft);
    EXPECT_EQ(right, GetParam().inkRight);
    EXPECT_EQ(above, GetParam().inkAbove);
    EXPECT_EQ(below, GetParam().inkBelow);
}

INSTANTIATE_TEST_SUITE_P(
    Alignments, TextAlignment,
    testing::Values(AlignmentCase{"LeftTop", 0, false, true, false, true},
                    AlignmentCase{"RightBottom", 2 | 8, true, false, true, false},
                    AlignmentCase{"CenterBaseline", 6 | 24, true, true, true, false}),
    [](const testing::TestParamInfo<AlignmentCase> &info) { return std::string(info.param.name); });

TEST(Metafile, DrawsTheCompactTextOfThePrintSpooler)
{
    // EMR_SMALLTEXTOUT at (50, 50): three 8-bit characters, no clipping rectangle.
    QByteArray text;
    for (std::uint32_t word : {108u, 40u, 50u, 50u, 3u, 0x300u, 1u, 0u, 0u})
        put32(text, word);
    text += QByteArray("HHH\0", 4);
    Emf emf;
    emf.raw(emfFont(1, 20)).record(EMR_SELECTOBJECT, {1}).record(EMR_SETBKMODE, {1}).raw(text);
    TMetafile metafile;
    load(metafile, emf.bytes());
    const QImage image = render(metafile, 100, 100);
    int inkBelowRight = 0;
    int inkElsewhere = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (isInk(image.pixel(x, y)))
                ++(x >= 48 && y >= 48 ? inkBelowRight : inkElsewhere);
    EXPECT_GT(inkBelowRight, 20);
    EXPECT_EQ(inkElsewhere, 0);
}

TEST(Metafile, DrawsTextInAFontTurnedAsFarAsAnIntegerGoes)
{
    Emf emf;
    emf.raw(emfFont(1, 20, INT32_MIN))
        .record(EMR_SELECTOBJECT, {1})
        .raw(emfText(QStringLiteral("H"), 50, 50));
    TMetafile metafile;
    load(metafile, emf.bytes());
    // No arithmetic overflow on the way, and the letter is drawn, turned.
    const QImage image = render(metafile, 100, 100);
    int ink = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ink += isInk(image.pixel(x, y)) ? 1 : 0;
    EXPECT_GT(ink, 20);
}

TEST(Metafile, SavesTheFileAsLoadedAndGoesOnTheClipboardAsItsKind)
{
    for (const QByteArray &file : {Emf().raw(emfStretchDib(0, 0, 10, 10)).bytes(),
                                   Wmf().record(0x020C, {9, 9}).bytes(false)}) {
        TMetafile metafile;
        load(metafile, file);
        TMemoryStream saved;
        metafile.SaveToStream(saved);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(saved.Memory()),
                             static_cast<qsizetype>(saved.Size())),
                  file);
        QMimeData data;
        metafile.SaveToClipboardFormat(data);
        EXPECT_EQ(data.data(metafile.Enhanced() ? QStringLiteral("image/x-emf")
                                                : QStringLiteral("image/x-wmf")),
                  file);
    }
}

TEST(Metafile, RefusesToBecomeABitmap)
{
    TMetafile metafile;
    load(metafile, Emf().bytes());
    TBitmap bitmap;
    try {
        bitmap.Assign(metafile);
        FAIL() << "no conversion error";
    } catch (const EConvertError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("TMetafile を TBitmap に変換できません"));
    }
}

// Damaged files are refused, and the metafile shown before stays.
struct DamagedMetafile {
    const char *name;
    QByteArray bytes;
};

void PrintTo(const DamagedMetafile &damaged, std::ostream *out)
{
    *out << damaged.name;
}

class DamagedMetafileFile : public testing::TestWithParam<DamagedMetafile>
{
};

TEST_P(DamagedMetafileFile, IsRefusedAndTheShownPictureStays)
{
    TMetafile metafile;
    Emf good;
    load(metafile, blackRect(good, 0, 0, 50, 50).bytes());
    try {
        load(metafile, GetParam().bytes);
        FAIL() << "loaded";
    } catch (const EInvalidGraphic &error) {
        EXPECT_FALSE(error.Message().isEmpty());
    }
    EXPECT_EQ(metafile.Width(), 100);
    EXPECT_EQ(render(metafile, 100, 100).pixel(25, 25), Black);
}

std::vector<DamagedMetafile> damagedMetafiles()
{
    auto patched = [](QByteArray bytes, int at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    const QByteArray emf = Emf().record(EMR_RECTANGLE, {0, 0, 10, 10}).bytes();
    const QByteArray wmf = Wmf().record(0x041B, {10, 10, 0, 0}).bytes(false);
    // A bare WMF header and one record that claims no size at all: a player would loop on it.
    constexpr std::array<std::uint8_t, 24> zeroSizeWmf = {
        1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x04};
    static_assert(zeroSizeWmf.size() == 18 + 6);
    return {
        {"Empty", QByteArray()},
        {"NeitherKind", QByteArray("GIF89a not a metafile at all")},
        {"EmfRecordPastTheEnd", patched(emf, 88 + 4, 0x1000)},
        {"EmfZeroSizeRecord", patched(emf, 88 + 4, 0)},
        {"EmfRecordSizeNotAWholeWord", patched(emf, 88 + 4, 26)},
        {"EmfFileSizePastTheData", patched(emf, 48, 0x7FFFFFFF)},
        {"EmfHeaderCutShort", emf.left(60)},
        {"WmfZeroSizeRecord",
         QByteArray(reinterpret_cast<const char *>(zeroSizeWmf.data()), zeroSizeWmf.size())},
        {"WmfRecordPastTheEnd", patched(wmf, 18, 0x10000)},
        {"WmfCutInARecord", wmf.left(18 + 8)},
        {"PlaceableHeaderOnly", Wmf().bytes(true, 0, 0, 10, 10, 96).left(22)},
    };
}

INSTANTIATE_TEST_SUITE_P(Defects, DamagedMetafileFile, testing::ValuesIn(damagedMetafiles()),
                         [](const testing::TestParamInfo<DamagedMetafile> &info) {
                             return std::string(info.param.name);
                         });

// ---- the outside corpus ----

namespace
{

QStringList filesUnder(const QString &relative, const QStringList &patterns)
{
    QStringList files;
    QDirIterator it(corpusPath(relative), patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QImage renderAtMost(const TMetafile &metafile, int side)
{
    const double scale =
        std::min(1.0, double(side) / std::max(metafile.Width(), metafile.Height()));
    return render(metafile, std::max(1, int(metafile.Width() * scale)),
                  std::max(1, int(metafile.Height() * scale)));
}

// Share of pixels that differ by more than 96 in some channel: anti-aliased edges and font
// differences stay under the limit, a misplaced or missing shape does not.
double differingShare(const QImage &ours, const QImage &reference)
{
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 96 || std::abs(qGreen(a) - qGreen(b)) > 96 ||
                std::abs(qBlue(a) - qBlue(b)) > 96)
                ++differing;
        }
    return double(differing) / (ours.width() * ours.height());
}

} // namespace

TEST(MetafileCorpus, DrawsEveryGoodFileWithInkAtItsSize)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    // Files with nothing a plain GDI player can show: only object selections, only EMF+
    // records, or text given as glyph numbers of a font we lack.
    const QStringList nothingToShow = {QStringLiteral("test-030.emf"),
                                       QStringLiteral("test-038.emf"),
                                       QStringLiteral("test-185.emf")};
    QStringList files =
        filesUnder(QStringLiteral("wmf"), {QStringLiteral("*.wmf"), QStringLiteral("*.WMF")}) +
        filesUnder(QStringLiteral("emf/libemf2svg/good"), {QStringLiteral("*.emf")}) +
        filesUnder(QStringLiteral("emf/pillow"), {QStringLiteral("*.emf")}) +
        filesUnder(QStringLiteral("emf/dotnet-drawing-testdata"), {QStringLiteral("*.emf")});
    ASSERT_GT(files.size(), 100);
    for (const QString &file : files) {
        TMetafile metafile;
        ASSERT_NO_THROW(metafile.LoadFromFile(file)) << file.toStdString();
        ASSERT_GT(metafile.Width(), 0) << file.toStdString();
        ASSERT_GT(metafile.Height(), 0) << file.toStdString();
        const QImage image = renderAtMost(metafile, 300);
        bool ink = false;
        for (int y = 0; y < image.height() && !ink; ++y)
            for (int x = 0; x < image.width() && !ink; ++x)
                ink = isInk(image.pixel(x, y));
        EXPECT_EQ(ink, !nothingToShow.contains(QFileInfo(file).fileName())) << file.toStdString();
    }
}

TEST(MetafileCorpus, MatchesTheReferenceRenderings)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    const struct {
        const char *file;
        const char *reference;
        double limit;
    } pairs[] = {
        {"wmf/dotnet-drawing-testdata/gdiwmfboundariesbug.wmf",
         "wmf/dotnet-drawing-testdata/gdiwmfboundariesbug-output.png", 0.03},
        {"emf/pillow/drawing.emf", "emf/pillow/drawing_emf_ref.png", 0.03},
    };
    for (const auto &pair : pairs) {
        TMetafile metafile;
        metafile.LoadFromFile(corpusPath(QString::fromUtf8(pair.file)));
        const QImage reference = QImage(corpusPath(QString::fromUtf8(pair.reference)))
                                     .convertToFormat(QImage::Format_RGB32);
        const QImage ours = render(metafile, reference.width(), reference.height());
        EXPECT_LT(differingShare(ours, reference), pair.limit) << pair.file;
    }
}

TEST(MetafileCorpus, SurvivesTheCorruptedFiles)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QStringList files =
        filesUnder(QStringLiteral("emf/libemf2svg/corrupted"), {QStringLiteral("*.emf")});
    for (const QString &file :
         QDir(QStringLiteral(ZAF_SOURCE_DIR "/tests/fuzz/regressions/emf")).entryList(QDir::Files))
        files << QStringLiteral(ZAF_SOURCE_DIR "/tests/fuzz/regressions/emf/") + file;
    ASSERT_GT(files.size(), 10);
    for (const QString &file : files) {
        TMetafile metafile;
        try {
            metafile.LoadFromFile(file);
            renderAtMost(metafile, 200);
        } catch (const EInvalidGraphic &) {
        }
    }
}

// Byte strings of WMF and ANSI EMF text become the characters of their font's charset.
struct CharsetCase {
    const char *name;
    int charset;
    QByteArray bytes;
    QString text;
};

void PrintTo(const CharsetCase &charset, std::ostream *out)
{
    *out << charset.name;
}

class TextCharset : public testing::TestWithParam<CharsetCase>
{
};

TEST_P(TextCharset, DecodesTheBytesOfTheFontsCharset)
{
    const QByteArray &bytes = GetParam().bytes;
    EXPECT_EQ(gdi::Canvas::DecodeBytes(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()), GetParam().charset),
              GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, TextCharset,
    testing::Values(CharsetCase{"ShiftJis", 128, QByteArray::fromHex("93fa967b8cea41"),
                                QStringLiteral("日本語A")},
                    CharsetCase{"ShiftJisCutInACharacter", 128, QByteArray::fromHex("93fa93"),
                                QStringLiteral("日\uFFFD")},
                    CharsetCase{"Ansi", 0, QByteArray::fromHex("80e9"), QStringLiteral("€é")},
                    CharsetCase{"Symbol", 2, QByteArray("abp\xB4"), QStringLiteral("αβπ×")},
                    CharsetCase{"Russian", 204, QByteArray::fromHex("c0e1"), QStringLiteral("Аб")}),
    [](const testing::TestParamInfo<CharsetCase> &info) { return std::string(info.param.name); });
