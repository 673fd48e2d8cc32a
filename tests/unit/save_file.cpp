// Saving a graphic to a file: the file appears whole or not at all, and a save that fails
// leaves the file it was to replace exactly as it was.

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/AtomicFile.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Picture.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

TBitmap Grey(int width, int height)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < bitmap.RowBytes(); ++i)
            bitmap.ScanLine(y)[i] = std::uint8_t(i * 7 + std::size_t(y));
    return bitmap;
}

// A graphic whose writing stops with an error after half of its bytes.
class TBrokenGraphic : public TBitmap
{
  public:
    void SaveToStream(TStream &stream) const override
    {
        const QByteArray half(5000, 'x');
        stream.WriteBuffer(half.constData(), std::size_t(half.size()));
        throw EWriteError(QStringLiteral("書き込みが途中で止まりました"));
    }
};

QStringList FolderContents(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Files may grow to this many bytes in the scope; a longer write fails as on a full disk.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

} // namespace

TEST(AtomicSave, AFailedSaveLeavesTheOldFileByteForByteAndNoLeftovers)
{
    Sandbox sandbox;
    const QByteArray old = QByteArray("old picture ") + QByteArray(3000, '\1');
    const QString path = sandbox.write(QStringLiteral("shown.bmp"), old);

    EXPECT_THROW(TBrokenGraphic().SaveToFile(path), EWriteError);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(FolderContents(sandbox.path()), QStringList{QStringLiteral("shown.bmp")});

    // A write that the file system refuses part way, as a full disk does.
    {
        FileSizeLimit limit(4096);
        try {
            Grey(200, 100).SaveToFile(path);
            ADD_FAILURE() << "the save should have failed";
        } catch (const EWriteError &error) {
            EXPECT_TRUE(error.Message().startsWith(QStringLiteral("ファイル ") + path +
                                                   QStringLiteral(" に書き込めません")))
                << error.what();
        }
    }
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(FolderContents(sandbox.path()), QStringList{QStringLiteral("shown.bmp")});
}

TEST(AtomicSave, ASaveReplacesTheFileKeepingItsPermissionsAndLinks)
{
    Sandbox sandbox;
    const QString real = sandbox.write(QStringLiteral("real.jpg"), "old");
    ::chmod(QFile::encodeName(real).constData(), 0640);
    const QString link = sandbox.file(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(real, link));

    TJPEGImage jpeg;
    jpeg.Assign(Grey(30, 20));
    jpeg.SaveToFile(link);

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(real), jpeg.Data());
    struct stat status {
    };
    ::stat(QFile::encodeName(real).constData(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(FolderContents(sandbox.path()),
              QStringList({QStringLiteral("link.jpg"), QStringLiteral("real.jpg")}));
}

TEST(AtomicSave, AnEmptyPictureGivesAnEmptyFileInPlaceOfTheOld)
{
    Sandbox sandbox;
    const QString path = sandbox.write(QStringLiteral("x.bmp"), "old bytes");
    TPicture().SaveToFile(path);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(FolderContents(sandbox.path()), QStringList{QStringLiteral("x.bmp")});
}

TEST(AtomicSave, AFolderThatIsNotThereIsReportedWithTheName)
{
    Sandbox sandbox;
    const QString path = sandbox.file(QStringLiteral("missing/x.bmp"));
    try {
        Grey(4, 4).SaveToFile(path);
        ADD_FAILURE() << "the save should have failed";
    } catch (const EFCreateError &error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("ファイル ") + path + QStringLiteral(" を作成できません"));
    }
}
