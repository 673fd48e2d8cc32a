// JPEG saving: the file libjpeg's own compressor writes from the same pixels with the same
// quality, baseline tables, and the progressive script when asked; a JFIF file in YCbCr.

#include <gtest/gtest.h>

#include <map>

#include <QProcess>
#include <QStandardPaths>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegEncode.h"
#include "platform/graphics/JpegImage.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

constexpr int kWidth = 40;
constexpr int kHeight = 24;

std::uint8_t Sample(int x, int y, int channel)
{
    return std::uint8_t((x * (13 + channel * 7) + y * (5 + channel * 11) + x * y) & 0xFF);
}

TBitmap Pixels(TPixelFormat format)
{
    TBitmap bitmap;
    bitmap.Allocate(kWidth, kHeight, format);
    const int bytes = format == TPixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t *p = bitmap.ScanLine(y) + bytes * x;
            p[0] = Sample(x, y, 2); // blue
            p[1] = Sample(x, y, 1);
            p[2] = Sample(x, y, 0); // red
            if (bytes == 4)
                p[3] = 0xA5;
        }
    return bitmap;
}

QByteArray Ppm()
{
    QByteArray ppm = QByteArray("P6\n") + QByteArray::number(kWidth) + ' ' +
                     QByteArray::number(kHeight) + "\n255\n";
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int channel = 0; channel < 3; ++channel)
                ppm.append(char(Sample(x, y, channel)));
    return ppm;
}

// The marker segments before the first scan: marker → its payloads, in order.
std::multimap<int, QByteArray> Segments(const QByteArray &file)
{
    std::multimap<int, QByteArray> segments;
    qsizetype at = 2;
    while (at + 4 <= file.size() && std::uint8_t(file[at]) == 0xFF) {
        const int marker = std::uint8_t(file[at + 1]);
        const int length = std::uint8_t(file[at + 2]) << 8 | std::uint8_t(file[at + 3]);
        segments.emplace(marker, file.mid(at + 4, length - 2));
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

QByteArray Reference(const Sandbox &sandbox, const QStringList &options)
{
    const QString input = sandbox.file(QStringLiteral("in.ppm"));
    const QString output = sandbox.file(QStringLiteral("reference.jpg"));
    QProcess cjpeg;
    cjpeg.start(QStringLiteral("cjpeg"),
                options + QStringList{QStringLiteral("-outfile"), output, input});
    EXPECT_TRUE(cjpeg.waitForFinished(30000));
    EXPECT_EQ(cjpeg.exitCode(), 0) << cjpeg.readAllStandardError().toStdString();
    return readFile(output);
}

} // namespace

TEST(JpegEncode, QuantisationTablesAreLibjpegsBaselineTablesForEveryQuality)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("cjpeg")).isEmpty())
        << "cjpeg (libjpeg-turbo-progs) is needed";
    Sandbox sandbox;
    sandbox.write(QStringLiteral("in.ppm"), Ppm());
    const TBitmap pixels = Pixels(TPixelFormat::pf24bit);
    for (int quality = 1; quality <= 100; ++quality) {
        SCOPED_TRACE(quality);
        const QByteArray ours = EncodeJpeg(pixels, quality, false);
        const QByteArray reference =
            Reference(sandbox, {QStringLiteral("-quality"), QString::number(quality),
                                QStringLiteral("-baseline")});
        const auto ourSegments = Segments(ours);
        const auto referenceSegments = Segments(reference);
        auto ourTables = ourSegments.equal_range(0xDB);
        auto referenceTables = referenceSegments.equal_range(0xDB);
        ASSERT_EQ(std::distance(ourTables.first, ourTables.second), 2);
        EXPECT_TRUE(std::equal(ourTables.first, ourTables.second, referenceTables.first,
                               referenceTables.second));
        // Eight-bit entries: tables a baseline decoder reads.
        for (auto table = ourTables.first; table != ourTables.second; ++table)
            EXPECT_EQ(std::uint8_t(table->second[0]) >> 4, 0);
    }
}

TEST(JpegEncode, WritesWhatCjpegWritesBaselineOrProgressiveInJfifYCbCr)
{
    Sandbox sandbox;
    sandbox.write(QStringLiteral("in.ppm"), Ppm());
    for (bool progressive : {false, true})
        for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
            SCOPED_TRACE(testing::Message() << progressive << " " << BitsPerPixel(format));
            QStringList options{QStringLiteral("-quality"), QStringLiteral("80")};
            if (progressive)
                options << QStringLiteral("-progressive");
            TJPEGImage jpeg;
            jpeg.Assign(Pixels(format));
            jpeg.SetCompressionQuality(80);
            jpeg.SetProgressiveEncoding(progressive);
            const QByteArray ours = jpeg.Data();
            EXPECT_EQ(ours, Reference(sandbox, options));

            const auto segments = Segments(ours);
            ASSERT_EQ(segments.count(0xE0), 1u);
            EXPECT_TRUE(segments.find(0xE0)->second.startsWith(QByteArray("JFIF\0", 5)));
            const int frame = progressive ? 0xC2 : 0xC0;
            ASSERT_EQ(segments.count(frame), 1u);
            EXPECT_EQ(segments.count(progressive ? 0xC0 : 0xC2), 0u);
            // Three components with JFIF's ids 1, 2, 3 (Y, Cb, Cr), chroma halved both ways.
            const QByteArray sof = segments.find(frame)->second;
            ASSERT_EQ(sof[5], 3);
            EXPECT_EQ(sof.mid(6, 9), QByteArray("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9));
        }
}
