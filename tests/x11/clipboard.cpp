// The clipboard between programs on one X display: what another program pastes from the viewer,
// and that a copy is still there after the viewer has ended.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include "platform/Paths.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Picture.h"
#include "support/TestSupport.h"
#include "support/X11Test.h"

using namespace testing_support;

namespace
{

// 7 × 5 pixels of distinct colours: any lost row, column or channel shows.
QImage Pattern()
{
    QImage image(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(30 * x + 3, 40 * y + 1, 200 - 20 * x));
    return image;
}

void CopyPattern()
{
    TBitmap bitmap;
    bitmap.AssignImage(Pattern());
    TPicture picture;
    picture.Assign(&bitmap);
    Clipboard().Assign(picture);
}

QByteArray Xclip(const QString &type, int *exitCode = nullptr)
{
    return RunServingEvents(QStringLiteral("xclip"),
                            {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                             QStringLiteral("-o"), QStringLiteral("-t"), type},
                            exitCode);
}

QImage Decoded(const QByteArray &bytes)
{
    return QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
}

// Whether a keeper of this build is running (its command line names its executable).
bool KeeperRunning()
{
    const QByteArray keeper = QByteArrayLiteral(ZAF_PROGRAM_DIR "/zaf-clipkeeper");
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith(keeper + '\0'))
            return true;
    }
    return false;
}

// The viewer's part: copy, then end through the event loop as the program does.
int CopyAndExit(const QStringList &)
{
    SetExePathForTesting(QStringLiteral(ZAF_PROGRAM_DIR "/zaf"));
    CopyPattern();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}
const ChildMode copyAndExit("copy-and-exit", CopyAndExit);

TEST(X11Clipboard, AnotherProgramPastesTheExactPixels)
{
    CopyPattern();
    const QStringList targets =
        QString::fromUtf8(Xclip(QStringLiteral("TARGETS"))).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(targets.contains(QStringLiteral("image/png"))) << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains(QStringLiteral("image/bmp"))) << targets.join(' ').toStdString();
    EXPECT_EQ(Decoded(Xclip(QStringLiteral("image/png"))), Pattern());
    EXPECT_EQ(Decoded(Xclip(QStringLiteral("image/bmp"))), Pattern());
}

TEST(X11Clipboard, ACopyOutlivesTheViewer)
{
    if (!QFileInfo::exists(QStringLiteral(ZAF_PROGRAM_DIR "/zaf-clipkeeper")))
        GTEST_SKIP() << "the keeper is not built";
    ASSERT_EQ(RunChild(QStringLiteral("copy-and-exit"), {}), 0);
    int exitCode = -1;
    const QByteArray png = Xclip(QStringLiteral("image/png"), &exitCode);
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(Decoded(png), Pattern());

    // Taking the clipboard ends the keeper's part: the next paste sees the new owner's data.
    QGuiApplication::clipboard()->setText(QStringLiteral("taken"));
    EXPECT_EQ(Xclip(QStringLiteral("UTF8_STRING")), QByteArray("taken"));
    QDeadlineTimer deadline(10000);
    while (KeeperRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(KeeperRunning());
}

TEST(X11Clipboard, PasteReadsWhatAnotherProgramCopied)
{
    const QString path = QDir::temp().filePath(QStringLiteral("zaf-x11-paste.png"));
    ASSERT_TRUE(Pattern().save(path, "PNG"));
    // xclip serves the clipboard from a process of its own until another program takes it.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xclip"),
                                {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-t"), QStringLiteral("image/png"),
                                 QStringLiteral("-i"), path}),
              0);
    QFile::remove(path);
    QDeadlineTimer deadline(10000);
    while (!Clipboard().HasPicture() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    TPicture pasted;
    ASSERT_TRUE(Clipboard().LoadPicture(pasted));
    TBitmap &bitmap = pasted.Bitmap();
    EXPECT_EQ(bitmap.ToImage().convertToFormat(QImage::Format_RGB32), Pattern());
    QGuiApplication::clipboard()->clear();
}

} // namespace
