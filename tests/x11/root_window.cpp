// The wallpaper of a bare X session: the root window's pixels for each style, and the pixmap
// named in _XROOTPMAP_ID and ESETROOT_PMAP_ID, which outlives the connection that made it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>

#include "platform/Desktop.h"
#include "platform/WallpaperRoot.h"
#include "support/X11Test.h"

using namespace testing_support;

namespace
{

// 3 × 2 pixels of six colours; stretched, each colour fills one sixth of the screen.
QImage Six()
{
    QImage image(3, 2, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255),
                            qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)};
    for (int i = 0; i < 6; ++i)
        image.setPixel(i % 3, i / 3, colours[i]);
    return image;
}

struct Probe {
    QPoint at;
    QRgb colour;
};

struct RootCase {
    const char *name;
    TWallpaperStyle style;
    std::vector<Probe> probes;
};

class RootWindow : public testing::TestWithParam<RootCase>
{
};

TEST_P(RootWindow, ShowsThePictureInItsStyle)
{
    const RootCase &row = GetParam();
    ASSERT_TRUE(PaintRootWindow(QString(), Six(), row.style));
    const QImage root = GrabRootWindow();
    ASSERT_EQ(root.size(), QSize(kX11ScreenWidth, kX11ScreenHeight));
    for (const Probe &probe : row.probes)
        EXPECT_EQ(root.pixel(probe.at), probe.colour)
            << "at " << probe.at.x() << "," << probe.at.y();

    // The pixmap both properties name is still there after our connection closed.
    const std::vector<std::uint32_t> pixmaps = RootPixmapProperties();
    ASSERT_EQ(pixmaps.size(), 2u);
    EXPECT_NE(pixmaps[0], 0u);
    EXPECT_EQ(pixmaps[0], pixmaps[1]);
    EXPECT_EQ(GrabPixmap(pixmaps[0]), root);
}

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kMagenta = qRgb(255, 0, 255);

INSTANTIATE_TEST_SUITE_P(
    Styles, RootWindow,
    testing::Values(
        // Repeated from the top left corner to the far edges (1024 = 3 × 341 + 1).
        RootCase{"Tile",
                 TWallpaperStyle::Tile,
                 {{{0, 0}, kRed},
                  {{3, 1}, kYellow},
                  {{1023, 0}, kRed},
                  {{1022, 767}, kMagenta},
                  {{1021, 766}, kGreen}}},
        // At natural size in the middle (left edge 510, top 383), black around it.
        RootCase{"Center",
                 TWallpaperStyle::Center,
                 {{{510, 383}, kRed},
                  {{512, 384}, kMagenta},
                  {{509, 383}, kBlack},
                  {{513, 383}, kBlack},
                  {{0, 0}, kBlack},
                  {{1023, 767}, kBlack}}},
        RootCase{"Stretch",
                 TWallpaperStyle::Stretch,
                 {{{2, 2}, kRed},
                  {{512, 2}, kGreen},
                  {{1021, 2}, kBlue},
                  {{2, 765}, kYellow},
                  {{1021, 765}, kMagenta}}}),
    [](const testing::TestParamInfo<RootCase> &info) { return std::string(info.param.name); });

TEST(RootWindowNone, ClearsToBlackAndFreesThePixmap)
{
    ASSERT_TRUE(PaintRootWindow(QString(), Six(), TWallpaperStyle::Tile));
    const std::uint32_t before = RootPixmapProperties().at(0);
    ASSERT_FALSE(GrabPixmap(before).isNull());

    ASSERT_TRUE(PaintRootWindow(QString(), QImage(), TWallpaperStyle::None));
    EXPECT_EQ(RootPixmapProperties(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_TRUE(GrabPixmap(before).isNull());
    EXPECT_EQ(GrabRootWindow().pixel(0, 0), kBlack);
}

TEST(RootWindowDesktop, TheSetWallpaperCallPaintsTheRootOfABareSession)
{
    // What the viewer does with no known desktop: the file read back and painted.
    const QString path = QDir::temp().filePath(QStringLiteral("zaf-root-test.png"));
    ASSERT_TRUE(Six().save(path, "PNG"));
    ASSERT_TRUE(ApplyWallpaper(TDesktopKind::XRoot, path, TWallpaperStyle::Tile));
    QFile::remove(path);
    EXPECT_EQ(GrabRootWindow().pixel(5, 1), kMagenta);
}

} // namespace
