// The icon graphic: every kind of entry, the choice of entry, transparency as drawn, saving,
// refusal to convert, damaged files, and the outside corpus.

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;

namespace
{

const QRgb Red = qRgb(255, 0, 0);
const QRgb Blue = qRgb(0, 0, 255);
const QRgb White = qRgb(255, 255, 255);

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

// A DIB entry of size × size pixels at the given depth. pixel(x, y) gives each pixel top-down as
// 0 (colour A), 1 (colour B) or 2 (masked out); the palette of the indexed depths is {A, B}.
QByteArray dibEntry(int size, int bitCount, QRgb a, QRgb b, int (*pixel)(int x, int y))
{
    QByteArray bytes;
    put32(bytes, 40);
    put32(bytes, static_cast<std::uint32_t>(size));
    put32(bytes, static_cast<std::uint32_t>(size * 2));
    put16(bytes, 1);
    put16(bytes, bitCount);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, bitCount <= 8 ? 2 : 0);
    put32(bytes, 0);
    if (bitCount <= 8) {
        for (QRgb color : {a, b}) {
            bytes.append(static_cast<char>(qBlue(color)));
            bytes.append(static_cast<char>(qGreen(color)));
            bytes.append(static_cast<char>(qRed(color)));
            bytes.append('\0');
        }
    }
    const int rowBytes = (size * bitCount + 31) / 32 * 4;
    for (int row = size - 1; row >= 0; --row) { // bottom-up
        QByteArray line(rowBytes, '\0');
        for (int x = 0; x < size; ++x) {
            const int kind = pixel(x, row);
            const int index = kind == 0 ? 0 : 1;
            const QRgb color = kind == 0 ? a : b;
            if (bitCount <= 8) {
                const int bit = x * bitCount;
                line[bit / 8] =
                    static_cast<char>(line[bit / 8] | (index << (8 - bitCount - bit % 8)));
            } else {
                const int at = x * bitCount / 8;
                line[at] = static_cast<char>(qBlue(color));
                line[at + 1] = static_cast<char>(qGreen(color));
                line[at + 2] = static_cast<char>(qRed(color));
                if (bitCount == 32)
                    line[at + 3] = static_cast<char>(kind == 2 ? 0 : 255);
            }
        }
        bytes.append(line);
    }
    const int maskBytes = (size + 31) / 32 * 4;
    for (int row = size - 1; row >= 0; --row) {
        QByteArray line(maskBytes, '\0');
        for (int x = 0; x < size; ++x)
            if (pixel(x, row) == 2 && bitCount != 32) // a 32-bit entry says it with its alpha
                line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
        bytes.append(line);
    }
    return bytes;
}

QByteArray pngEntry(int size, QRgb a, QRgb b, int (*pixel)(int x, int y))
{
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, pixel(x, y) == 2 ? qRgba(0, 0, 0, 0) : pixel(x, y) == 0 ? a : b);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct EntrySpec {
    int size;
    int bitCount;
    QByteArray data;
};

QByteArray iconFile(const std::vector<EntrySpec> &entries)
{
    QByteArray file;
    put16(file, 0);
    put16(file, 1);
    put16(file, static_cast<int>(entries.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const EntrySpec &entry : entries) {
        file.append(static_cast<char>(entry.size & 0xFF));
        file.append(static_cast<char>(entry.size & 0xFF));
        file.append('\0');
        file.append('\0');
        put16(file, 1);
        put16(file, entry.bitCount);
        put32(file, static_cast<std::uint32_t>(entry.data.size()));
        put32(file, offset);
        offset += static_cast<std::uint32_t>(entry.data.size());
    }
    for (const EntrySpec &entry : entries)
        file.append(entry.data);
    return file;
}

// Top row: A, masked; bottom row: B, A.
int twoByTwo(int x, int y)
{
    if (y == 0)
        return x == 0 ? 0 : 2;
    return x == 0 ? 1 : 0;
}

int solid(int, int)
{
    return 0;
}

void load(TIcon &icon, const QByteArray &bytes)
{
    TMemoryStream stream(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    icon.LoadFromStream(stream);
}

// The icon drawn at its own size over white, as the picture window shows it.
QImage drawnOverWhite(const TIcon &icon)
{
    QImage canvas(icon.Width(), icon.Height(), QImage::Format_RGB32);
    canvas.fill(White);
    QPainter painter(&canvas);
    icon.Draw(painter, canvas.rect());
    return canvas;
}

} // namespace

class IconKind : public testing::TestWithParam<int>
{
}; // bit count, 0 for a PNG entry

TEST_P(IconKind, ShowsItsPixelsWithTheMaskedOneTransparent)
{
    const int bitCount = GetParam();
    const QByteArray entry = bitCount == 0 ? pngEntry(2, Red, Blue, twoByTwo)
                                           : dibEntry(2, bitCount, Red, Blue, twoByTwo);
    TIcon icon;
    load(icon, iconFile({{2, bitCount == 0 ? 32 : bitCount, entry}}));

    ASSERT_EQ(icon.Width(), 2);
    ASSERT_EQ(icon.Height(), 2);
    const QImage shown = drawnOverWhite(icon);
    EXPECT_EQ(shown.pixel(0, 0), Red);
    EXPECT_EQ(shown.pixel(1, 0), White);
    EXPECT_EQ(shown.pixel(0, 1), Blue);
    EXPECT_EQ(shown.pixel(1, 1), Red);
}

INSTANTIATE_TEST_SUITE_P(EveryEntryKind, IconKind, testing::Values(1, 4, 8, 24, 32, 0),
                         [](const testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("Png")
                                                    : "Dib" + std::to_string(info.param) + "bpp";
                         });

TEST(Icon, ShowsTheLargestEntryAndAmongThoseTheDeepest)
{
    const QRgb Green = qRgb(0, 255, 0);
    TIcon icon;
    load(icon, iconFile({{16, 32, dibEntry(16, 32, Red, Red, solid)},
                         {32, 4, dibEntry(32, 4, Blue, Blue, solid)},
                         {32, 8, dibEntry(32, 8, Green, Green, solid)}}));
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(drawnOverWhite(icon).pixel(5, 5), Green);
}

TEST(Icon, SavesTheFileAsItWasLoaded)
{
    const QByteArray file = iconFile(
        {{2, 8, dibEntry(2, 8, Red, Blue, twoByTwo)}, {2, 32, pngEntry(2, Red, Blue, twoByTwo)}});
    TIcon icon;
    load(icon, file);
    TMemoryStream saved;
    icon.SaveToStream(saved);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(saved.Memory()),
                         static_cast<qsizetype>(saved.Size())),
              file);
}

TEST(Icon, RefusesToBecomeABitmapOrToGoOnTheClipboard)
{
    TIcon icon;
    load(icon, iconFile({{2, 24, dibEntry(2, 24, Red, Blue, twoByTwo)}}));
    TBitmap bitmap;
    try {
        bitmap.Assign(icon);
        FAIL() << "no conversion error";
    } catch (const EConvertError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("TIcon を TBitmap に変換できません"));
    }
    QMimeData data;
    EXPECT_THROW(icon.SaveToClipboardFormat(data), EInvalidGraphicOperation);
}

// Damaged files, each named after its defect, over a good 2 × 2 icon that must survive them.
struct DamagedIcon {
    const char *name;
    QByteArray bytes;
};

void PrintTo(const DamagedIcon &damaged, std::ostream *out)
{
    *out << damaged.name;
}

class DamagedIconFile : public testing::TestWithParam<DamagedIcon>
{
};

TEST_P(DamagedIconFile, IsRefusedAndTheShownIconStays)
{
    TIcon icon;
    load(icon, iconFile({{2, 24, dibEntry(2, 24, Red, Blue, twoByTwo)}}));
    EXPECT_THROW(load(icon, GetParam().bytes), EInvalidGraphic);
    EXPECT_EQ(icon.Width(), 2);
    EXPECT_EQ(drawnOverWhite(icon).pixel(0, 1), Blue);
}

QByteArray withEntryField(QByteArray file, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return file;
}

std::vector<DamagedIcon> damagedIcons()
{
    const QByteArray good = iconFile({{2, 24, dibEntry(2, 24, Red, Blue, twoByTwo)}});
    // Directory: 6 bytes, entry: size at 14, offset at 18; the DIB header follows at 22.
    constexpr std::array<std::uint8_t, 6> onlyHeader = {0, 0, 1, 0, 3, 0};
    static_assert(onlyHeader.size() == 6);
    constexpr std::array<std::uint8_t, 22> noEntries = {0, 0,  1, 0, 0, 0, 2, 2,  0, 0, 1,
                                                        0, 24, 0, 1, 0, 0, 0, 22, 0, 0, 0};
    static_assert(noEntries.size() == 22);
    // A PNG whose text chunk claims far more bytes than the entry holds: refused before libpng
    // reserves memory for it.
    QByteArray pngTextPastTheEnd = pngEntry(2, Red, Blue, twoByTwo).left(8 + 25);
    pngTextPastTheEnd += QByteArray::fromHex("6e000000") + "tEXtdate:create";
    auto bytesOf = [](const auto &array) {
        return QByteArray(reinterpret_cast<const char *>(array.data()), array.size());
    };
    return {
        {"EmptyFile", QByteArray()},
        {"DirectoryCutShort", bytesOf(onlyHeader)},
        {"ZeroEntries", bytesOf(noEntries)},
        {"NotAnIconType", withEntryField(good, 0, 0x00050000)},
        {"EntryPastTheEnd", withEntryField(good, 18, 0x7FFFFFF0)},
        {"EntrySizeLies", withEntryField(good, 14, static_cast<std::uint32_t>(good.size()))},
        {"RowsPastTheEntry", withEntryField(good, 22 + 8, 2 * 40000)},
        {"ZeroWidth", withEntryField(good, 22 + 4, 0)},
        {"BitCountOutOfRange", withEntryField(good, 22 + 12, 0xFFFF0001)},
        {"HugeSideInTinyData", withEntryField(good, 22 + 4, 0x7FFFFFFF)},
        {"TruncatedColourRows", good.left(22 + 40 + 10)},
        {"PngChunkPastTheEntry", iconFile({{2, 32, pngTextPastTheEnd}})},
    };
}

INSTANTIATE_TEST_SUITE_P(Defects, DamagedIconFile, testing::ValuesIn(damagedIcons()),
                         [](const testing::TestParamInfo<DamagedIcon> &info) {
                             return std::string(info.param.name);
                         });

// ---- the outside corpus ----

namespace
{

QStringList icoFilesUnder(const QString &relative)
{
    QStringList files;
    QDirIterator it(corpusPath(relative), {QStringLiteral("*.ico")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

TEST(IconCorpus, DecodesEveryFileThatShouldDecode)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QStringList files = icoFilesUnder(QStringLiteral("ico/debian")) +
                        icoFilesUnder(QStringLiteral("ico/image-rs/images")) +
                        icoFilesUnder(QStringLiteral("ico/gdk-pixbuf-tests/reftests"));
    for (const QString &file : icoFilesUnder(QStringLiteral("ico/dotnet-drawing-testdata")))
        if (!file.endsWith(QStringLiteral("/invalid.ico")) &&
            !file.endsWith(QStringLiteral("/overflowicon.ico")))
            files << file;
    ASSERT_GT(files.size(), 30);
    for (const QString &file : files) {
        TIcon icon;
        EXPECT_NO_THROW(icon.LoadFromFile(file)) << file.toStdString();
        EXPECT_GT(icon.Width(), 0) << file.toStdString();
    }
}

// The references hold the entry image-rs picks (the largest, then the deepest, as we do), as RGBA.
// Pixels must match exactly where they are visible; fully transparent pixels only need to stay
// transparent. (gdk-pixbuf's bug785447 reference shows its deepest entry first, a 128-pixel one,
// where we show the 256-pixel PNG entry; it is only decoded above.)
TEST(IconCorpus, MatchesTheReferenceRenderings)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QStringList pairs;
    for (const QString &reference : QDir(corpusPath(QStringLiteral("ico/image-rs/reference")))
                                        .entryList({QStringLiteral("*.png")}))
        pairs << corpusPath(QStringLiteral("ico/image-rs/images/") + reference.chopped(4));
    ASSERT_EQ(pairs.size(), 9);
    for (const QString &file : pairs) {
        const QString referencePath =
            QString(file).replace(QStringLiteral("/images/"), QStringLiteral("/reference/")) +
            ".png";
        const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_ARGB32);
        TIcon icon;
        icon.LoadFromFile(file);
        const QImage &ours = icon.Image();
        ASSERT_EQ(ours.size(), reference.size()) << file.toStdString();
        int differing = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) {
                const QRgb a = ours.pixel(x, y);
                const QRgb b = reference.pixel(x, y);
                if (qAlpha(a) == 0 && qAlpha(b) == 0)
                    continue;
                if (a != b)
                    ++differing;
            }
        EXPECT_EQ(differing, 0) << file.toStdString();
    }
}

TEST(IconCorpus, RefusesTheBadFilesAndSurvivesTheFuzzedOnes)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QStringList bad = icoFilesUnder(QStringLiteral("ico/gdk-pixbuf-tests/fail"));
    for (const QString &file : icoFilesUnder(QStringLiteral("ico/image-rs/bad")))
        if (QFileInfo(file).fileName().startsWith(QStringLiteral("Bad_")))
            bad << file;
    bad << corpusPath(QStringLiteral("ico/dotnet-drawing-testdata/invalid.ico"));
    for (const QString &file : bad) {
        TIcon icon;
        EXPECT_THROW(icon.LoadFromFile(file), EInvalidGraphic) << file.toStdString();
    }
    QStringList fuzzed = icoFilesUnder(QStringLiteral("ico/gdk-pixbuf-tests/randomly-modified"));
    for (const QString &file : icoFilesUnder(QStringLiteral("ico/image-rs/bad")))
        if (!QFileInfo(file).fileName().startsWith(QStringLiteral("Bad_")))
            fuzzed << file;
    fuzzed << corpusPath(QStringLiteral("ico/dotnet-drawing-testdata/overflowicon.ico"));
    for (const QString &file : fuzzed) {
        TIcon icon;
        try {
            icon.LoadFromFile(file);
            drawnOverWhite(icon);
        } catch (const EInvalidGraphic &) {
        }
    }
}

TEST(Icon, RefusesTheInputsTheFuzzerFoundCleanly)
{
    const QDir regressions(QStringLiteral(ZAF_SOURCE_DIR "/tests/fuzz/regressions/ico"));
    const QStringList files = regressions.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        TIcon icon;
        EXPECT_THROW(icon.LoadFromFile(regressions.filePath(file)), EInvalidGraphic)
            << file.toStdString();
    }
}
