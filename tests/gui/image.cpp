// TImage: automatic size, smooth stretching with a kept scaled copy, incremental display.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QWindow>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegImage.h"
#include "support/TestSupport.h"

namespace
{

// Black and white columns, one pixel wide each.
TBitmap Stripes(int width, int height)
{
    TBitmap bitmap;
    bitmap.Allocate(width, height, TPixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::fill_n(bitmap.ScanLine(y) + 3 * x, 3, std::uint8_t(x % 2 ? 255 : 0));
    return bitmap;
}

class PaintCounter : public QObject
{
  public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST(Image, AutoSizeTakesThePicturesSize)
{
    TImage image;
    image.SetAutoSize(true);
    TBitmap bitmap = Stripes(37, 21);
    image.Picture().Assign(&bitmap);
    EXPECT_EQ(image.Width(), 37);
    EXPECT_EQ(image.Height(), 21);
    image.SetAutoSize(false);
    TBitmap bigger = Stripes(80, 60);
    image.Picture().Assign(&bigger);
    EXPECT_EQ(image.Width(), 37);
}

TEST(Image, AStretchedPictureIsFilteredNotSampled)
{
    TImage image;
    image.SetStretch(true);
    image.resize(50, 40);
    TBitmap stripes = Stripes(200, 160);
    image.Picture().Assign(&stripes);
    QImage shown = image.grab().toImage();
    // Every shown pixel covers two black and two white columns: a mid grey, not black or white.
    for (int x : {0, 13, 25, 49}) {
        int grey = qGray(shown.pixel(x, 20));
        EXPECT_GT(grey, 90) << x;
        EXPECT_LT(grey, 165) << x;
    }
}

TEST(Image, TheScaledCopyIsMadeOnceUntilThePictureOrTheSizeChanges)
{
    TImage image;
    image.SetStretch(true);
    image.resize(120, 90);
    TBitmap bitmap = Stripes(400, 300);
    image.Picture().Assign(&bitmap);
    image.grab();
    image.grab();
    EXPECT_EQ(image.ScaleCount(), 1);
    image.resize(100, 90);
    image.grab();
    image.grab();
    EXPECT_EQ(image.ScaleCount(), 2);
    static_cast<TBitmap *>(image.Picture().Graphic())->SetPixelFormat(TPixelFormat::pf32bit);
    image.grab();
    EXPECT_EQ(image.ScaleCount(), 3);
    image.SetStretch(false);
    image.grab();
    EXPECT_EQ(image.ScaleCount(), 3);
}

TEST(Image, IncrementalDisplayRepaintsWhileAPictureLoads)
{
    RegisterBuiltinGraphicFormats();
    testing_support::Sandbox sandbox;
    TJPEGImage source;
    source.Assign(Stripes(64, 512));
    QString path = sandbox.file(QStringLiteral("tall.jpg"));
    source.SaveToFile(path);

    TImage image;
    image.resize(64, 512);
    image.show();
    QDeadlineTimer deadline(5000);
    while (!(image.windowHandle() && image.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(image.windowHandle()->isExposed());
    QCoreApplication::processEvents();
    PaintCounter counter;
    image.installEventFilter(&counter);
    int progressCalls = 0;
    image.OnProgress = [&](TGraphic *, TProgressStage, int, bool, const QRect &, const QString &) {
        ++progressCalls;
    };

    image.SetIncrementalDisplay(true);
    image.Picture().LoadFromFile(path);
    EXPECT_GE(counter.paints, 4);
    EXPECT_GE(progressCalls, 4);

    counter.paints = 0;
    image.SetIncrementalDisplay(false);
    image.Picture().LoadFromFile(path);
    EXPECT_EQ(counter.paints, 0); // only the update after the load, which has not been painted yet
}
