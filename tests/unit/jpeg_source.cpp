// Saving a loaded JPEG picture writes the bytes its file held when it was loaded, whatever has
// become of the file since: the bytes may no longer be kept in memory, but read again from the
// file held open, so a change to the file must not reach the saved copy.

#include <gtest/gtest.h>

#include <cstdio>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include "platform/graphics/JpegImage.h"
#include "platform/graphics/JpegPrefetch.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

enum class Load { Plain, DecodedAhead };
enum class Then { OverwrittenInPlace, Truncated, Deleted, ReplacedByRename };

struct SourceCase {
    const char *name;
    Load load;
    Then then;
};

void PrintTo(const SourceCase &c, std::ostream *os)
{
    *os << c.name;
}

TBitmap Gradient(int width, int height)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = std::uint8_t(x * 3);
            row[3 * x + 1] = std::uint8_t(y * 5);
            row[3 * x + 2] = std::uint8_t(x ^ y);
        }
    }
    return bitmap;
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class JpegSource : public testing::TestWithParam<SourceCase>
{
};

TEST_P(JpegSource, SavingWritesTheBytesTheFileHeldWhenLoaded)
{
    const SourceCase c = GetParam();
    Sandbox sandbox;
    const QString path = sandbox.file(QStringLiteral("shown.jpg"));
    {
        TJPEGImage source;
        source.Assign(Gradient(96, 64));
        source.SaveToFile(path);
    }
    const QByteArray original = readFile(path);
    ASSERT_FALSE(original.isEmpty());

    TJPEGImage image;
    if (c.load == Load::DecodedAhead) {
        JpegPrefetch::Start(path);
        QDeadlineTimer deadline(20000);
        while (!JpegPrefetch::Finished() && !deadline.hasExpired())
            QThread::msleep(5);
    }
    image.LoadFromFile(path);

    // Another picture of another size in the file's place, or no file at all.
    TJPEGImage other;
    other.Assign(Gradient(40, 30));
    const QByteArray otherBytes = other.Data();
    switch (c.then) {
    case Then::OverwrittenInPlace:
        Write(path, otherBytes);
        break;
    case Then::Truncated:
        Write(path, QByteArray());
        break;
    case Then::Deleted:
        ASSERT_TRUE(QFile::remove(path));
        break;
    case Then::ReplacedByRename: {
        const QString beside = sandbox.file(QStringLiteral("new.jpg"));
        Write(beside, otherBytes);
        ASSERT_EQ(
            std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()),
            0);
        break;
    }
    }

    const QString saved = sandbox.file(QStringLiteral("saved.jpg"));
    image.SaveToFile(saved);
    EXPECT_EQ(readFile(saved), original);
    // A copy of the picture made before saves the same bytes.
    TJPEGImage copy;
    copy.Assign(image);
    EXPECT_EQ(copy.Data(), original);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegSource,
    testing::Values(SourceCase{"overwritten", Load::Plain, Then::OverwrittenInPlace},
                    SourceCase{"truncated", Load::Plain, Then::Truncated},
                    SourceCase{"deleted", Load::Plain, Then::Deleted},
                    SourceCase{"replaced", Load::Plain, Then::ReplacedByRename},
                    SourceCase{"ahead_overwritten", Load::DecodedAhead, Then::OverwrittenInPlace},
                    SourceCase{"ahead_deleted", Load::DecodedAhead, Then::Deleted}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

} // namespace
