// TJPEGImage: decoding the corpus against its references, clean failures on damaged files, and
// the JFIF files it writes.

#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QImage>

#include "platform/graphics/JpegImage.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;
using testing_support::readFile;

namespace
{

QString Jpeg(const char *relative)
{
    return corpusPath(QStringLiteral("jpeg/") + QString::fromUtf8(relative));
}

// The largest difference of any channel of any pixel; -1 when the sizes differ.
int LargestDifference(const TBitmap &bitmap, const QImage &reference)
{
    if (bitmap.Width() != reference.width() || bitmap.Height() != reference.height())
        return -1;
    int largest = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            QRgb a = bitmap.PixelColor(x, y);
            QRgb b = reference.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(a) - qRed(b)),
                                std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    return largest;
}

bool SamePixels(const TBitmap &a, const TBitmap &b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.PixelColor(x, y) != b.PixelColor(x, y))
                return false;
    return true;
}

// The mean of the channel differences over the whole picture; -1 when the sizes differ.
double MeanDifference(const TBitmap &bitmap, const QImage &reference)
{
    if (bitmap.Width() != reference.width() || bitmap.Height() != reference.height())
        return -1;
    double sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            QRgb a = bitmap.PixelColor(x, y);
            QRgb b = reference.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        }
    return sum / (3.0 * bitmap.Width() * bitmap.Height());
}

// largest bounds every channel of every pixel; mean bounds the average, for references made
// with plain replicated chroma where libjpeg interpolates (its default, as djpeg's).
struct ReferenceCase {
    const char *file;
    const char *reference;
    int largest;
    double mean;
};

void PrintTo(const ReferenceCase &c, std::ostream *os)
{
    *os << c.file;
}

} // namespace

class JpegReference : public testing::TestWithParam<ReferenceCase>
{
};

TEST_P(JpegReference, DecodesLikeItsReference)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    TJPEGImage image;
    image.LoadFromFile(Jpeg(GetParam().file));
    QImage reference(Jpeg(GetParam().reference));
    ASSERT_FALSE(reference.isNull());
    int difference = LargestDifference(image.Bitmap(), reference);
    ASSERT_GE(difference, 0) << "size differs";
    EXPECT_LE(difference, GetParam().largest);
    EXPECT_LE(MeanDifference(image.Bitmap(), reference), GetParam().mean);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, JpegReference,
    testing::Values(
        ReferenceCase{"gdk-pixbuf-tests/reftests/cat.jpg",
                      "gdk-pixbuf-tests/reftests/cat.jpg.ref.png", 0, 0},
        ReferenceCase{"golang/video-001.jpeg", "golang/reference/video-001.png", 8, 1},
        ReferenceCase{"golang/video-001.progressive.jpeg", "golang/reference/video-001.png", 8, 1},
        ReferenceCase{"golang/video-001.progressive.truncated.jpeg",
                      "golang/reference/video-001.progressive.truncated.png", 8, 1},
        ReferenceCase{"golang/video-001.221212.jpeg", "golang/reference/video-001.221212.png", 255,
                      1.5},
        ReferenceCase{"golang/video-001.cmyk.jpeg", "golang/reference/video-001.cmyk.png", 8, 1},
        ReferenceCase{"golang/video-001.rgb.jpeg", "golang/reference/video-001.rgb.png", 255, 5},
        ReferenceCase{"golang/video-005.gray.jpeg", "golang/reference/video-005.gray.png", 8, 1}));

TEST(JpegCorpus, ProgressiveFilesDecodeExactlyLikeTheirBaselineTwins)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QDir folder(Jpeg("golang"));
    int pairs = 0;
    for (const QString &name : folder.entryList({QStringLiteral("*.progressive.jpeg")})) {
        QString baseline =
            QString(name).replace(QStringLiteral(".progressive.jpeg"), QStringLiteral(".jpeg"));
        if (!folder.exists(baseline))
            continue;
        SCOPED_TRACE(name.toStdString());
        TJPEGImage progressive;
        TJPEGImage sequential;
        progressive.LoadFromFile(folder.filePath(name));
        sequential.LoadFromFile(folder.filePath(baseline));
        EXPECT_TRUE(SamePixels(progressive.Bitmap(), sequential.Bitmap()));
        ++pairs;
    }
    EXPECT_EQ(pairs, 10);
}

TEST(JpegCorpus, RealPhotosDecodeAtTheirSize)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    for (const char *folderName :
         {"desktop-base", "imagemagick-6-doc", "skimage-photos", "libjpeg-turbo"}) {
        QDir folder(Jpeg(folderName));
        for (const QString &name : folder.entryList({QStringLiteral("*.jpg")})) {
            if (name == QStringLiteral("monkey12.jpg") || name == QStringLiteral("truncated.jpg"))
                continue;
            SCOPED_TRACE(name.toStdString());
            TJPEGImage image;
            ASSERT_NO_THROW(image.LoadFromFile(folder.filePath(name)));
            QImage qt(folder.filePath(name));
            EXPECT_EQ(image.Width(), qt.width());
            EXPECT_EQ(image.Height(), qt.height());
        }
    }
}

struct DamagedCase {
    const char *file;
    const char *messagePart;
};

void PrintTo(const DamagedCase &c, std::ostream *os)
{
    *os << c.file;
}

class JpegDamaged : public testing::TestWithParam<DamagedCase>
{
};

TEST_P(JpegDamaged, FailsCleanlyAndKeepsThePicture)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    TJPEGImage image;
    image.LoadFromFile(Jpeg("libjpeg-turbo/testorig.jpg"));
    try {
        image.LoadFromFile(Jpeg(GetParam().file));
        FAIL() << "accepted";
    } catch (const EInvalidGraphic &error) {
        EXPECT_TRUE(error.Message().contains(QString::fromUtf8(GetParam().messagePart)))
            << error.what();
    }
    EXPECT_EQ(image.Width(), 227);
    EXPECT_EQ(image.Height(), 149);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, JpegDamaged,
    testing::Values(DamagedCase{"gdk-pixbuf-tests/issue205.jpg", "大きさ"},
                    DamagedCase{"gdk-pixbuf-tests/premature-end.jpg", "途中で切れて"},
                    DamagedCase{"skimage-photos/truncated.jpg", "途中で切れて"},
                    DamagedCase{"gdk-pixbuf-tests/fail/CVE-2017-2862.jpg", "JPEG"},
                    DamagedCase{"libjpeg-turbo/monkey12.jpg", "JPEG"}));

TEST(JpegCorpus, MalformedFilesNeverCrash)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QStringList files;
    QDir suite(Jpeg("imagetestsuite"));
    for (const QString &name : suite.entryList({QStringLiteral("*.jpg")}))
        files << suite.filePath(name);
    files << Jpeg("gdk-pixbuf-tests/randomly-modified/bug775697.jpg");
    for (const QString &path : files) {
        TJPEGImage image;
        try {
            image.LoadFromFile(path);
            EXPECT_FALSE(image.Empty()) << path.toStdString();
        } catch (const EInvalidGraphic &error) {
            EXPECT_FALSE(error.Message().isEmpty());
        }
    }
}

namespace
{

TBitmap Gradient(int width, int height)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = bitmap.ScanLine(y) + 3 * x;
            p[0] = std::uint8_t(x * 255 / width);
            p[1] = std::uint8_t(y * 255 / height);
            p[2] = std::uint8_t(128);
        }
    return bitmap;
}

bool HasMarker(const QByteArray &data, unsigned char marker)
{
    return data.contains(QByteArray("\xFF") + char(marker));
}

} // namespace

TEST(JpegEncoder, WritesAJfifFileThatDecodesClose)
{
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        TJPEGImage image;
        image.Assign(Gradient(61, 37));
        image.SetCompressionQuality(95);
        image.SetProgressiveEncoding(progressive);
        TMemoryStream stream;
        image.SaveToStream(stream);
        QByteArray data(reinterpret_cast<const char *>(stream.Memory()), qsizetype(stream.Size()));
        EXPECT_TRUE(data.startsWith(QByteArray("\xFF\xD8\xFF\xE0", 4)));
        EXPECT_EQ(data.mid(6, 5), QByteArray("JFIF\0", 5));
        EXPECT_EQ(HasMarker(data, 0xC2), progressive);
        EXPECT_EQ(HasMarker(data, 0xC0), !progressive);
        TJPEGImage decoded;
        stream.SetPosition(0);
        decoded.LoadFromStream(stream);
        EXPECT_LE(LargestDifference(decoded.Bitmap(), Gradient(61, 37).ToImage()), 12);
    }
}

TEST(JpegEncoder, TheQualitySetAfterTheAssignmentIsTheOneUsed)
{
    TJPEGImage low;
    TJPEGImage high;
    low.Assign(Gradient(64, 64));
    high.Assign(Gradient(64, 64));
    low.SetCompressionQuality(5);
    high.SetCompressionQuality(100);
    EXPECT_LT(low.Data().size() * 2, high.Data().size());
}

TEST(JpegImage, SavingALoadedFileWritesItsBytesUnchanged)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    TJPEGImage image;
    image.LoadFromFile(Jpeg("libjpeg-turbo/testorig.jpg"));
    TMemoryStream stream;
    image.SaveToStream(stream);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(stream.Memory()), qsizetype(stream.Size())),
              readFile(Jpeg("libjpeg-turbo/testorig.jpg")));
}

TEST(JpegImage, AGreyscaleFileBecomesAnEightBitGreyPicture)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    TJPEGImage image;
    image.LoadFromFile(Jpeg("golang/video-005.gray.jpeg"));
    EXPECT_EQ(image.Bitmap().PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(image.Bitmap().Palette()[200], qRgb(200, 200, 200));
}

TEST(JpegImage, ReportsProgressFromStartToEndWithTheRowsDone)
{
    TJPEGImage source;
    source.Assign(Gradient(40, 300));
    QByteArray data = source.Data();
    TJPEGImage image;
    std::vector<TProgressStage> stages;
    int lastRowEnd = 0;
    image.OnProgress = [&](TGraphic *, TProgressStage stage, int, bool, const QRect &changed,
                           const QString &) {
        stages.push_back(stage);
        if (stage == TProgressStage::psRunning) {
            EXPECT_EQ(changed.top(), lastRowEnd);
            lastRowEnd = changed.bottom() + 1;
        }
    };
    TMemoryStream stream(data.constData(), std::size_t(data.size()));
    image.LoadFromStream(stream);
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages.front(), TProgressStage::psStarting);
    EXPECT_EQ(stages.back(), TProgressStage::psEnding);
    EXPECT_EQ(lastRowEnd, 300);
}

TEST(JpegImage, LibraryWarningsAndErrorsPrintNothing)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    testing::internal::CaptureStderr();
    TJPEGImage image;
    image.LoadFromFile(Jpeg("libjpeg-turbo/testorig.jpg"));
    // Extraneous bytes before markers (a warning each), then a missing table (an error).
    EXPECT_THROW(image.LoadFromFile(Jpeg("gdk-pixbuf-tests/bug775218.jpg")), EInvalidGraphic);
    EXPECT_THROW(image.LoadFromFile(Jpeg("gdk-pixbuf-tests/fail/CVE-2017-2862.jpg")),
                 EInvalidGraphic);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(image.Empty());
}
