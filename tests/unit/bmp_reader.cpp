// The BMP reader against the BMP Suite and real-world files, and against hand-made hostile files.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/BmpReader.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;
using testing_support::readFile;

namespace
{

struct SuiteRow {
    QString file;
    QString group;
    QStringList references;
};

std::vector<SuiteRow> SuiteRows()
{
    std::vector<SuiteRow> rows;
    QFile table(corpusPath(QStringLiteral("bmp/bmpsuite-2.8/EXPECTED.tsv")));
    if (!table.open(QIODevice::ReadOnly))
        return rows;
    QTextStream in(&table);
    in.readLine(); // column names
    while (!in.atEnd()) {
        QStringList fields = in.readLine().split(QLatin1Char('\t'));
        if (fields.size() < 4)
            continue;
        QStringList references;
        for (const QString &name : fields[3].split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (name != QStringLiteral("-"))
                references << name;
        rows.push_back({fields[0], fields[1], references});
    }
    return rows;
}

TBitmap LoadBytes(const QByteArray &bytes)
{
    TBitmap bitmap;
    TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
    bitmap.LoadFromStream(stream);
    return bitmap;
}

// Pixels whose colour differs from the reference picture (which must have the same size).
int DifferingPixels(const TBitmap &bitmap, const QImage &reference)
{
    int differing = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if ((bitmap.PixelColor(x, y) & 0xFFFFFF) != (reference.pixel(x, y) & 0xFFFFFF))
                ++differing;
    return differing;
}

// The two ways in: a BMP file image in memory (as the plug-in host hands it over), and a file
// read straight into the rows.
TBitmap LoadSuiteFile(const QString &relative, bool fromFile)
{
    QString path = corpusPath(QStringLiteral("bmp/bmpsuite-2.8/") + relative);
    if (!fromFile)
        return LoadBytes(readFile(path));
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
    return bitmap;
}

QImage Reference(const QString &name)
{
    return QImage(corpusPath(QStringLiteral("bmp/bmpsuite-2.8/") + name));
}

} // namespace

TEST(BmpSuite, GoodFilesMatchTheirReferencePixelForPixel)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    int checked = 0;
    for (bool fromFile : {false, true})
        for (const SuiteRow &row : SuiteRows()) {
            if (row.group != QStringLiteral("g"))
                continue;
            SCOPED_TRACE(row.file.toStdString() + (fromFile ? " from the file" : " from memory"));
            TBitmap bitmap;
            ASSERT_NO_THROW(bitmap = LoadSuiteFile(row.file, fromFile));
            // Where two renderings are listed, the one of the stored size is the one to match.
            QImage reference;
            for (const QString &name : row.references)
                if (Reference(name).size() == QSize(bitmap.Width(), bitmap.Height()))
                    reference = Reference(name);
            ASSERT_FALSE(reference.isNull())
                << "no reference of the size " << bitmap.Width() << " x " << bitmap.Height();
            EXPECT_EQ(DifferingPixels(bitmap, reference), 0);
            ++checked;
        }
    EXPECT_EQ(checked, 2 * 27);
}

TEST(BmpSuite, QuestionableFilesDecodeAtTheirSizeOrFailCleanly)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    for (const SuiteRow &row : SuiteRows()) {
        if (row.group != QStringLiteral("q") && row.group != QStringLiteral("x"))
            continue;
        SCOPED_TRACE(row.file.toStdString());
        try {
            TBitmap bitmap = LoadSuiteFile(row.file, true);
            QImage reference = Reference(row.references.value(0));
            EXPECT_EQ(bitmap.Width(), reference.width());
            EXPECT_EQ(bitmap.Height(), reference.height());
        } catch (const EInvalidGraphic &error) {
            EXPECT_FALSE(error.Message().isEmpty());
        }
    }
}

TEST(BmpSuite, BadFilesAreRejected)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    for (bool fromFile : {false, true})
        for (const SuiteRow &row : SuiteRows()) {
            if (row.group != QStringLiteral("b"))
                continue;
            SCOPED_TRACE(row.file.toStdString() + (fromFile ? " from the file" : " from memory"));
            EXPECT_THROW(LoadSuiteFile(row.file, fromFile), EInvalidGraphic);
        }
}

// Pixels with alpha are shown composed onto white, as the plug-ins show transparent pictures; a
// plain 32-bit picture whose unused bytes are set stays opaque.
TEST(BmpSuite, AlphaIsComposedOntoWhite)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    struct Row {
        const char *file;
        const char *reference;
    };
    const Row rows[] = {
        {"q/rgba32-1.bmp", "html/rgba32.png"},
        {"q/rgba32-2.bmp", "html/rgba32.png"},
        {"q/rgba32abf.bmp", "html/rgba32.png"},
        {"q/rgba32h56.bmp", "html/rgba32.png"},
        {"q/rgba32-1010102.bmp", "html/rgba32-1010102.png"},
        {"q/rgba32-81284.bmp", "html/rgba32-81284.png"},
        {"q/rgba32-61754.bmp", "html/rgba32-61754.png"},
        {"q/rgba16-4444.bmp", "html/rgba16-4444.png"},
        {"q/rgba16-5551.bmp", "html/rgba16-5551.png"},
        {"q/rgba16-1924.bmp", "html/rgba16-1924.png"},
        {"q/rgb32fakealpha.bmp", "html/rgb24.png"},
    };
    for (bool fromFile : {false, true})
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.file) + (fromFile ? " from the file" : " from memory"));
            TBitmap bitmap = LoadSuiteFile(QString::fromLatin1(row.file), fromFile);
            QImage reference = Reference(QString::fromLatin1(row.reference))
                                   .convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), reference.size());
            int worst = 0;
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x) {
                    const QRgb want = reference.pixel(x, y);
                    const QRgb got = bitmap.PixelColor(x, y);
                    const int alpha = qAlpha(want);
                    auto onWhite = [&](int c) {
                        return (c * alpha + 255 * (255 - alpha) + 127) / 255;
                    };
                    worst = std::max({worst, std::abs(qRed(got) - onWhite(qRed(want))),
                                      std::abs(qGreen(got) - onWhite(qGreen(want))),
                                      std::abs(qBlue(got) - onWhite(qBlue(want)))});
                }
            EXPECT_LE(worst, 0);
        }
}

TEST(BmpRealWorld, DebianFilesDecodeAtTheSizeTheirHeaderStates)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QDir root(corpusPath(QStringLiteral("bmp/debian")));
    int checked = 0;
    for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString &name :
             QDir(root.filePath(folder)).entryList({QStringLiteral("*.bmp")})) {
            QString path = root.filePath(folder + QLatin1Char('/') + name);
            SCOPED_TRACE(path.toStdString());
            QByteArray bytes = readFile(path);
            ASSERT_GE(bytes.size(), 26);
            std::int32_t width = 0;
            std::int32_t height = 0;
            std::memcpy(&width, bytes.constData() + 18, 4);
            std::memcpy(&height, bytes.constData() + 22, 4);
            TBitmap bitmap;
            ASSERT_NO_THROW(bitmap = LoadBytes(bytes));
            EXPECT_EQ(bitmap.Width(), width);
            EXPECT_EQ(bitmap.Height(), std::abs(height));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 14);
}

// A 2 × 2 8-bit bottom-up file with a 2-entry colour table: row 0 (top) is index 1, 0;
// row 1 is 0, 1. Cases below spoil one field each.
namespace
{

QByteArray SmallBmp(const std::function<void(QByteArray &)> &spoil = {})
{
    static const unsigned char bytes[] = {
        'B', 'M', 70,   0, 0,    0, 0, 0, 0, 0, 62, 0, 0, 0, // file header
        40,  0,   0,    0, 2,    0, 0, 0, 2, 0, 0,  0, 1, 0,
        8,   0, // size, width, height, planes, bits
        0,   0,   0,    0, 8,    0, 0, 0, 0, 0, 0,  0, 0, 0,
        0,   0,                           // compression, image size, density
        2,   0,   0,    0, 0,    0, 0, 0, // colours used, important
        0,   0,   0xFF, 0, 0xFF, 0, 0, 0, // red, blue
        0,   1,   0,    0,                // bottom row
        1,   0,   0,    0};               // top row
    static_assert(sizeof(bytes) == 70);
    QByteArray file(reinterpret_cast<const char *>(bytes), sizeof(bytes));
    if (spoil)
        spoil(file);
    return file;
}

void Put32(QByteArray &file, int offset, std::uint32_t value)
{
    std::memcpy(file.data() + offset, &value, 4);
}

// An RLE8 file of width 4 and height 1 whose rows are given.
QByteArray Rle8(QByteArray rle, std::int32_t width = 4, std::int32_t height = 1)
{
    QByteArray file = SmallBmp();
    file.truncate(62);
    Put32(file, 18, std::uint32_t(width));
    Put32(file, 22, std::uint32_t(height));
    Put32(file, 30, 1);
    file.append(rle);
    return file;
}

} // namespace

TEST(BmpReader, ReadsTheSmallFileTopRowFirst)
{
    TBitmap bitmap = LoadBytes(SmallBmp());
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(bitmap.PixelColor(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(bitmap.PixelColor(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(bitmap.PixelColor(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(bitmap.PixelColor(1, 1), qRgb(0, 0, 255));
}

TEST(BmpReader, RleDecodesRunsAbsoluteRunsAndDeltas)
{
    // Bottom row: an absolute run 1 1 0 (padded to even), a run of one 1, end of line. Top row:
    // a delta over two pixels, a run of two 1s, end of picture.
    QByteArray rle("\x00\x03\x01\x01\x00\x00\x01\x01\x00\x00\x00\x02\x02\x00\x02\x01\x00\x01", 18);
    TBitmap bitmap = LoadBytes(Rle8(rle, 4, 2));
    const std::uint8_t *top = bitmap.ScanLine(0);
    const std::uint8_t *bottom = bitmap.ScanLine(1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bottom), 4),
              QByteArray("\x01\x01\x00\x01", 4));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(top), 4),
              QByteArray("\x00\x00\x01\x01", 4));
}

struct HostileCase {
    const char *name;
    std::function<QByteArray()> make;
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileBmp : public testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileBmp, IsRejectedWithAMessage)
{
    QByteArray file = GetParam().make();
    try {
        LoadBytes(file);
        FAIL() << "accepted";
    } catch (const EInvalidGraphic &error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("BMP")) ||
                    error.Message().contains(QStringLiteral("画像")))
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Defects, HostileBmp,
    testing::Values(
        HostileCase{"not_a_bmp", [] { return QByteArray("GIF89a", 6); }},
        HostileCase{"empty", [] { return QByteArray(); }},
        HostileCase{"header_cut_short", [] { return SmallBmp().left(30); }},
        HostileCase{"rows_cut_short", [] { return SmallBmp().left(66); }},
        HostileCase{"width_zero", [] { return SmallBmp([](QByteArray &f) { Put32(f, 18, 0); }); }},
        HostileCase{"width_negative",
                    [] { return SmallBmp([](QByteArray &f) { Put32(f, 18, 0xFFFFFFFE); }); }},
        HostileCase{"height_int_min",
                    [] { return SmallBmp([](QByteArray &f) { Put32(f, 22, 0x80000000u); }); }},
        HostileCase{"huge_size_small_file",
                    [] {
                        return SmallBmp([](QByteArray &f) {
                            Put32(f, 18, 30000);
                            Put32(f, 22, 30000);
                        });
                    }},
        HostileCase{"row_size_times_height_overflows",
                    [] {
                        return SmallBmp([](QByteArray &f) {
                            Put32(f, 18, 0x7FFFFFFF);
                            Put32(f, 22, 0x7FFFFFFF);
                        });
                    }},
        HostileCase{"offset_past_the_end",
                    [] { return SmallBmp([](QByteArray &f) { Put32(f, 10, 5000); }); }},
        HostileCase{"colour_table_past_the_end",
                    [] {
                        return SmallBmp([](QByteArray &f) {
                            Put32(f, 46, 256);
                            Put32(f, 10, 0);
                            f.truncate(70);
                        });
                    }},
        HostileCase{"header_size_past_the_end",
                    [] { return SmallBmp([](QByteArray &f) { Put32(f, 14, 4000); }); }},
        HostileCase{"bit_count_7", [] { return SmallBmp([](QByteArray &f) { f[28] = 7; }); }},
        HostileCase{"two_planes", [] { return SmallBmp([](QByteArray &f) { f[26] = 2; }); }},
        HostileCase{"unknown_compression",
                    [] { return SmallBmp([](QByteArray &f) { Put32(f, 30, 9); }); }},
        HostileCase{"rle_absolute_past_the_row",
                    [] { return Rle8(QByteArray("\x00\x05\x01\x01\x01\x01\x01\x00", 8)); }},
        HostileCase{"rle_absolute_data_cut_short",
                    [] { return Rle8(QByteArray("\x00\x04\x01", 3)); }},
        HostileCase{"rle_overruns_in_two_places",
                    [] { return Rle8(QByteArray("\x05\x01\x00\x00\x05\x01\x00\x01", 8), 4, 2); }},
        HostileCase{"rle_without_end", [] { return Rle8(QByteArray("\x02\x01", 2)); }},
        HostileCase{"rle_top_down", [] { return Rle8(QByteArray("\x00\x01", 2), 4, -1); }},
        HostileCase{"bit_fields_not_contiguous",
                    [] {
                        QByteArray f = SmallBmp();
                        f.truncate(54);
                        f[28] = 32;
                        Put32(f, 30, 3);
                        f.append(
                            QByteArray("\x0F\x0F\x00\x00\x00\x00\xFF\x00\x00\x00\x00\xFF", 12));
                        f.append(QByteArray(16, '\0'));
                        Put32(f, 10, 66);
                        return f;
                    }}),
    [](const testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

// RLE data that run past a row or the picture in one place: what is there is decoded, the rest
// left at index 0.
struct SloppyRleCase {
    const char *name;
    QByteArray rle;
    int height;
    QByteArray rows; // 4 indices a row, the top row first
};

void PrintTo(const SloppyRleCase &c, std::ostream *os)
{
    *os << c.name;
}

class SloppyRle : public testing::TestWithParam<SloppyRleCase>
{
};

TEST_P(SloppyRle, DecodesWhatIsThere)
{
    const SloppyRleCase &c = GetParam();
    TBitmap bitmap = LoadBytes(Rle8(c.rle, 4, c.height));
    QByteArray rows;
    for (int y = 0; y < bitmap.Height(); ++y)
        rows += QByteArray(reinterpret_cast<const char *>(bitmap.ScanLine(y)), 4);
    EXPECT_EQ(rows.toHex(' '), c.rows.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(
    OnePlace, SloppyRle,
    testing::Values(
        SloppyRleCase{"run_past_the_row", QByteArray("\x05\x01\x00\x01", 4), 1,
                      QByteArray("\x01\x01\x01\x01", 4)},
        SloppyRleCase{"absolute_run_past_the_row",
                      QByteArray("\x00\x05\x01\x00\x01\x00\x01\x00\x00\x01", 10), 1,
                      QByteArray("\x01\x00\x01\x00", 4)},
        SloppyRleCase{"delta_past_the_row", QByteArray("\x01\x01\x00\x02\x09\x00\x00\x01", 8), 1,
                      QByteArray("\x01\x00\x00\x00", 4)},
        SloppyRleCase{"delta_past_the_picture", QByteArray("\x01\x01\x00\x02\x00\x05\x00\x01", 8),
                      2, QByteArray("\x00\x00\x00\x00\x01\x00\x00\x00", 8)},
        SloppyRleCase{"rows_past_the_picture", QByteArray("\x02\x01\x00\x00\x00\x00\x01\x01", 8), 1,
                      QByteArray("\x01\x01\x00\x00", 4)},
        SloppyRleCase{"runs_past_the_picture", QByteArray("\x04\x01\x00\x00\x04\x02\x00\x01", 8), 1,
                      QByteArray("\x01\x01\x01\x01", 4)}),
    [](const testing::TestParamInfo<SloppyRleCase> &info) { return std::string(info.param.name); });

TEST(BmpReader, AFailedLoadKeepsThePictureItHad)
{
    TBitmap bitmap = LoadBytes(SmallBmp());
    QByteArray broken = SmallBmp().left(66);
    TMemoryStream stream(broken.constData(), std::size_t(broken.size()));
    EXPECT_THROW(bitmap.LoadFromStream(stream), EInvalidGraphic);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.PixelColor(0, 0), qRgb(0, 0, 255));
}

TEST(DibReader, ReadsAPackedDibWithoutFileHeader)
{
    QByteArray packed = SmallBmp().mid(14);
    TBitmap bitmap;
    ReadDibFile(reinterpret_cast<const std::uint8_t *>(packed.constData()),
                std::size_t(packed.size()), bitmap);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.PixelColor(1, 0), qRgb(255, 0, 0));
}

TEST(BmpReader, AFileWhoseLastRowLacksItsPaddingStillReads)
{
    QByteArray file = SmallBmp().left(68);
    testing_support::Sandbox sandbox;
    TBitmap fromFile;
    fromFile.LoadFromFile(sandbox.write(QStringLiteral("short.bmp"), file));
    TBitmap fromMemory = LoadBytes(file);
    for (const TBitmap *bitmap : {&fromFile, &fromMemory}) {
        EXPECT_EQ(bitmap->PixelColor(0, 0), qRgb(0, 0, 255));
        EXPECT_EQ(bitmap->PixelColor(1, 0), qRgb(255, 0, 0));
        EXPECT_EQ(bitmap->ScanLine(0)[2], 0); // padding
    }
    EXPECT_THROW(LoadBytes(SmallBmp().left(65)), EInvalidGraphic);
}
