// The command-line picture decoded ahead on a worker thread: it must give what a normal load
// gives, yield to a file that changed after it was read, and leave errors to the normal load.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <QDirIterator>
#include <QFile>

#include <jpeglib.h>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/graphics/JpegDecode.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/JpegPrefetch.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;
using testing_support::Sandbox;

namespace
{

struct Sampling {
    const char *name;
    int components;   // 1 grey, 3 colour
    int lumaH, lumaV; // the luma samples per chroma sample
    bool progressive;
    const jpeg_scan_info *scans = nullptr; // a progressive file's own scans, else libjpeg's
    int scanCount = 0;
    int restartInterval = 0; // MCUs between restart markers, 0 for none
};

void PrintTo(const Sampling &sampling, std::ostream *os)
{
    *os << sampling.name;
}

// A picture of gradients and noise, of a size that suits neither 8 nor 16 rows, large enough to
// be decoded in several bands.
QByteArray EncodePicture(const Sampling &sampling, int width, int height, unsigned pattern)
{
    const int components = sampling.components;
    std::vector<std::uint8_t> row(std::size_t(width) * std::size_t(components));
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *output = nullptr;
    unsigned long outputSize = 0;
    jpeg_mem_dest(&cinfo, &output, &outputSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (components == 3) {
        cinfo.comp_info[0].h_samp_factor = sampling.lumaH;
        cinfo.comp_info[0].v_samp_factor = sampling.lumaV;
    }
    if (sampling.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.restart_interval = unsigned(sampling.restartInterval);
    if (sampling.scans) {
        cinfo.scan_info = sampling.scans;
        cinfo.num_scans = sampling.scanCount;
    }
    jpeg_start_compress(&cinfo, TRUE);
    unsigned state = pattern;
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * components; ++i) {
            state = state * 1103515245u + 12345u;
            int x = i / components;
            row[std::size_t(i)] =
                std::uint8_t((x * 255 / width + y * 255 / height + int(state >> 28)) / 2 +
                             (i % components) * 40);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(output), qsizetype(outputSize));
    std::free(output);
    return bytes;
}

// The picture as libjpeg decodes it from the top in one pass: 24-bit BGR rows, or greys.
TBitmap ReferenceDecode(const QByteArray &bytes)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    TBitmap bitmap;
    bitmap.Allocate(int(cinfo.output_width), int(cinfo.output_height),
                    grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bitmap.ScanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return bitmap;
}

void ExpectSamePixels(const TBitmap &shown, const TBitmap &expected)
{
    ASSERT_EQ(shown.Width(), expected.Width());
    ASSERT_EQ(shown.Height(), expected.Height());
    ASSERT_EQ(shown.PixelFormat(), expected.PixelFormat());
    const std::size_t used =
        std::size_t(shown.Width()) * std::size_t(BitsPerPixel(shown.PixelFormat()) / 8);
    for (int y = 0; y < shown.Height(); ++y)
        ASSERT_EQ(std::memcmp(shown.ScanLine(y), expected.ScanLine(y), used), 0) << "row " << y;
}

constexpr Sampling kColour420{"colour 4:2:0", 3, 2, 2, false};

class JpegPrefetchSampling : public testing::TestWithParam<Sampling>
{
};

TEST_P(JpegPrefetchSampling, GivesThePictureOfANormalLoad)
{
    Sandbox sandbox;
    const QByteArray bytes = EncodePicture(GetParam(), 2401, 1805, 1);
    const QString path = sandbox.write(QStringLiteral("photo.jpg"), bytes);
    JpegPrefetch::Start(path);
    std::optional<JpegPrefetch::Picture> picture = JpegPrefetch::Take(path);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->FileBytes(), bytes);
    ExpectSamePixels(*picture->bitmap, ReferenceDecode(bytes));
}

INSTANTIATE_TEST_SUITE_P(Samplings, JpegPrefetchSampling,
                         testing::Values(kColour420, Sampling{"colour 4:2:2", 3, 2, 1, false},
                                         Sampling{"colour 4:4:0", 3, 1, 2, false},
                                         Sampling{"colour 4:4:4", 3, 1, 1, false},
                                         Sampling{"grey", 1, 1, 1, false},
                                         Sampling{"progressive", 3, 2, 2, true}));

// Pictures from elsewhere (restart markers, odd sizes, damaged files): whatever the prefetch
// gives is what the normal load gives.
TEST(JpegPrefetch, CorpusPicturesMatchTheNormalLoad)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QDirIterator files(corpusPath(QStringLiteral("jpeg")),
                       {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files,
                       QDirIterator::Subdirectories);
    int taken = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        SCOPED_TRACE(path.toStdString());
        JpegPrefetch::Start(path);
        std::optional<JpegPrefetch::Picture> picture = JpegPrefetch::Take(path);
        if (!picture)
            continue;
        ++taken;
        ExpectSamePixels(*picture->bitmap, ReferenceDecode(picture->FileBytes()));
    }
    EXPECT_GT(taken, 0);
}

TEST(JpegPrefetch, LoadFromFileTakesItAndKeepsTheFilesBytes)
{
    Sandbox sandbox;
    const QByteArray bytes = EncodePicture(kColour420, 2401, 1805, 2);
    const QString path = sandbox.write(QStringLiteral("photo.JPEG"), bytes);
    JpegPrefetch::Start(path);
    TJPEGImage image;
    std::vector<TProgressStage> stages;
    image.OnProgress = [&](TGraphic *, TProgressStage stage, int, bool, const QRect &,
                           const QString &) { stages.push_back(stage); };
    image.LoadFromFile(path);
    ExpectSamePixels(image.Bitmap(), ReferenceDecode(bytes));
    EXPECT_EQ(image.Data(), bytes);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back(), TProgressStage::psEnding);
    EXPECT_FALSE(JpegPrefetch::Take(path)) << "a prefetch is used once";
}

// A large file loaded without a prefetch is decoded in bands on several threads: the same
// pixels, and an incremental display that still goes from the top row to the bottom one.
TEST(JpegPrefetch, ALargePictureDecodedInBandsShowsItsRowsFromTheTop)
{
    const QByteArray bytes = EncodePicture(kColour420, 2401, 1805, 7);
    TJPEGImage image;
    int shownTo = 0;
    bool inOrder = true, ended = false;
    image.OnProgress = [&](TGraphic *, TProgressStage stage, int, bool, const QRect &changed,
                           const QString &) {
        if (stage == TProgressStage::psRunning) {
            inOrder = inOrder && changed.top() == shownTo && changed.height() > 0 &&
                      image.Height() == 1805;
            shownTo = changed.bottom() + 1;
        }
        ended = ended || stage == TProgressStage::psEnding;
    };
    TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
    image.LoadFromStream(stream);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(shownTo, 1805);
    EXPECT_TRUE(ended);
    ExpectSamePixels(image.Bitmap(), ReferenceDecode(bytes));
}

// The file is replaced after the prefetch was started: by a new file renamed over it, or by new
// contents written in place.
TEST(JpegPrefetch, AFileChangedAfterwardsIsDecodedAfresh)
{
    for (bool inPlace : {false, true}) {
        Sandbox sandbox;
        const QString path =
            sandbox.write(QStringLiteral("photo.jpg"), EncodePicture(kColour420, 2401, 1805, 3));
        JpegPrefetch::Start(path);
        const QByteArray replacement = EncodePicture(kColour420, 2001, 1603, 4);
        if (inPlace) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(replacement);
        } else {
            const QString fresh = sandbox.write(QStringLiteral("fresh.jpg"), replacement);
            ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(),
                                  QFile::encodeName(path).constData()),
                      0);
        }
        TJPEGImage image;
        image.LoadFromFile(path);
        ExpectSamePixels(image.Bitmap(), ReferenceDecode(replacement));
        EXPECT_EQ(image.Data(), replacement) << (inPlace ? "in place" : "renamed over");
    }
}

TEST(JpegPrefetch, OnlyTheSamePathTakesIt)
{
    Sandbox sandbox;
    const QByteArray bytes = EncodePicture(kColour420, 640, 480, 5);
    const QString path = sandbox.write(QStringLiteral("a.jpg"), bytes);
    const QString other = sandbox.write(QStringLiteral("b.jpg"), bytes);
    JpegPrefetch::Start(path);
    EXPECT_FALSE(JpegPrefetch::Take(other));
    EXPECT_FALSE(JpegPrefetch::Take(path)) << "asking for another path uses the prefetch up";
    JpegPrefetch::Start(sandbox.file(QStringLiteral("a.png")));
    EXPECT_FALSE(JpegPrefetch::Take(sandbox.file(QStringLiteral("a.png"))));
}

// A missing, empty or broken file gives the normal load's error.
TEST(JpegPrefetch, AFileThatCannotBeDecodedGivesTheNormalError)
{
    Sandbox sandbox;
    QByteArray truncated = EncodePicture(kColour420, 640, 480, 6);
    truncated.truncate(truncated.size() / 2);
    const QString paths[] = {sandbox.file(QStringLiteral("missing.jpg")),
                             sandbox.write(QStringLiteral("empty.jpg"), {}),
                             sandbox.write(QStringLiteral("half.jpg"), truncated)};
    for (const QString &path : paths) {
        QString expected;
        try {
            TJPEGImage().LoadFromFile(path);
        } catch (const Exception &error) {
            expected = error.Message();
        }
        ASSERT_FALSE(expected.isEmpty()) << path.toStdString();
        JpegPrefetch::Start(path);
        try {
            TJPEGImage().LoadFromFile(path);
            ADD_FAILURE() << path.toStdString() << " loaded";
        } catch (const Exception &error) {
            EXPECT_EQ(error.Message(), expected);
        }
    }
}

// Progressive files whose scans are not libjpeg's usual ones: the DC coefficients of each
// component in a scan of its own, and a file that never refines its AC coefficients (which
// libjpeg's one-pass decode smooths).
constexpr jpeg_scan_info kSeparateDcScans[] = {{1, {0}, 0, 0, 0, 0},  {1, {1}, 0, 0, 0, 0},
                                               {1, {2}, 0, 0, 0, 0},  {1, {0}, 1, 63, 0, 0},
                                               {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
constexpr jpeg_scan_info kUnrefinedScans[] = {{3, {0, 1, 2}, 0, 0, 0, 0},
                                              {1, {0}, 1, 63, 0, 1},
                                              {1, {1}, 1, 63, 0, 1},
                                              {1, {2}, 1, 63, 0, 1}};

class JpegBands : public testing::TestWithParam<Sampling>
{
};

// Whatever the number of bands, the rows are those of libjpeg's one-pass decode, at a size
// that suits neither 8 nor 16 rows.
TEST_P(JpegBands, EveryBandCountGivesTheOnePassPixels)
{
    const QByteArray bytes = EncodePicture(GetParam(), 301, 203, 9);
    const TBitmap expected = ReferenceDecode(bytes);
    for (int bands : {2, 3, 7}) {
        SCOPED_TRACE(bands);
        std::unique_ptr<TBitmap> decoded =
            DecodeJpegInBands(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                              std::size_t(bytes.size()), {}, false, bands);
        ASSERT_TRUE(decoded);
        ExpectSamePixels(*decoded, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samplings, JpegBands,
    testing::Values(kColour420, Sampling{"colour 4:2:2", 3, 2, 1, false},
                    Sampling{"colour 4:4:0", 3, 1, 2, false},
                    Sampling{"colour 4:4:4", 3, 1, 1, false}, Sampling{"grey", 1, 1, 1, false},
                    Sampling{"progressive 4:2:0", 3, 2, 2, true},
                    Sampling{"progressive 4:2:2", 3, 2, 1, true},
                    Sampling{"progressive 4:4:4", 3, 1, 1, true},
                    Sampling{"progressive grey", 1, 1, 1, true},
                    Sampling{"progressive, restart markers", 3, 2, 2, true, nullptr, 0, 5},
                    Sampling{"progressive, DC scans apart", 3, 2, 2, true, kSeparateDcScans,
                             int(std::size(kSeparateDcScans))},
                    Sampling{"progressive, never refined", 3, 2, 2, true, kUnrefinedScans,
                             int(std::size(kUnrefinedScans))}));

// A large progressive file that ends early, or has damaged coded data, shows the one-pass
// decoder's message.
TEST(JpegBands, ADamagedProgressiveFileReportsItsError)
{
    const QByteArray whole = EncodePicture(Sampling{"progressive", 3, 2, 2, true}, 2401, 1805, 5);
    QByteArray truncated = whole.left(whole.size() * 2 / 3);
    // The last scan names a component the picture does not have.
    QByteArray damaged = whole;
    const qsizetype lastScan = damaged.lastIndexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(lastScan, 0);
    damaged[lastScan + 5] = char(9);
    for (const QByteArray &bytes : {truncated, damaged}) {
        EXPECT_FALSE(DecodeJpegInBands(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                       std::size_t(bytes.size()), {}, true, 4));
        TJPEGImage image;
        TMemoryStream stream(bytes.constData(), std::size_t(bytes.size()));
        try {
            image.LoadFromStream(stream);
            ADD_FAILURE() << "a damaged file loaded";
        } catch (const EInvalidGraphic &error) {
            EXPECT_TRUE(error.Message().startsWith(QStringLiteral("JPEG ファイルが")))
                << error.Message().toStdString();
        }
    }
}

} // namespace
