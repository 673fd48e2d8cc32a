#include <gtest/gtest.h>

#include "ui/FitMath.h"

using namespace FitMath;

namespace
{

const QSize kScreen(1024, 768);
const QPoint kDefaultWindow(60, 60);

struct ShrinkCase {
    QSize picture;
    QSize shown;
    int percent; // 0: not shrunk
};

void PrintTo(const ShrinkCase &c, std::ostream *os)
{
    *os << c.picture.width() << "x" << c.picture.height() << " shown " << c.shown.width() << "x"
        << c.shown.height();
}

class ShrinkOnDefaultScreen : public testing::TestWithParam<ShrinkCase>
{
};

TEST_P(ShrinkOnDefaultScreen, ShowsThePictureAtTheExpectedSize)
{
    const ShrinkCase &c = GetParam();
    const std::optional<Shrink> shrink =
        ShrinkToScreen(c.picture, c.picture, kDefaultWindow, kScreen);
    if (c.percent == 0) {
        EXPECT_FALSE(shrink.has_value());
        return;
    }
    ASSERT_TRUE(shrink.has_value());
    EXPECT_EQ(shrink->imageSize, c.shown);
    EXPECT_EQ(shrink->percent, c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShrinkOnDefaultScreen,
    testing::Values(ShrinkCase{{2000, 1000}, {934, 467}, 47},
                    // Too tall and too wide: the width fit wins and the window scrolls.
                    ShrinkCase{{1000, 2000}, {934, 1868}, 93},
                    ShrinkCase{{1200, 500}, {934, 389}, 78}, ShrinkCase{{800, 700}, {775, 678}, 97},
                    ShrinkCase{{900, 600}, {900, 600}, 0}, ShrinkCase{{0, 0}, {0, 0}, 0}));

TEST(ShrinkToScreen, DoesNothingWhenTheWindowLeavesNoRoom)
{
    EXPECT_FALSE(ShrinkToScreen({2000, 1000}, {2000, 1000}, {994, 60}, kScreen).has_value());
    EXPECT_FALSE(ShrinkToScreen({2000, 1000}, {2000, 1000}, {60, 900}, kScreen).has_value());
}

TEST(ShrinkToScreen, WorksFromTheImageSizeWhenItDiffersFromThePicture)
{
    // A picture shown at 200 %: the image is too wide although the picture is not.
    const std::optional<Shrink> shrink =
        ShrinkToScreen({600, 300}, {1200, 600}, kDefaultWindow, kScreen);
    ASSERT_TRUE(shrink.has_value());
    EXPECT_EQ(shrink->imageSize, QSize(934, 467));
}

TEST(FittedClientSize, BoundsTheClientByTheScreen)
{
    // The 1000 × 2000 picture shrunk to 934 × 1868 gets a 934 × 688 client area.
    EXPECT_EQ(FittedClientSize({934, 1868}, {385, 338}, kDefaultWindow, kScreen), QSize(934, 688));
    EXPECT_EQ(FittedClientSize({300, 200}, {385, 338}, kDefaultWindow, kScreen), QSize(300, 200));
    // No room to the right: the width stays as it was.
    EXPECT_EQ(FittedClientSize({300, 200}, {385, 338}, {1010, 60}, kScreen), QSize(385, 200));
}

struct CentreCase {
    QSize picture;
    QPoint window;
};

void PrintTo(const CentreCase &c, std::ostream *os)
{
    *os << c.picture.width() << "x" << c.picture.height();
}

class CentreOnDefaultScreen : public testing::TestWithParam<CentreCase>
{
};

TEST_P(CentreOnDefaultScreen, PlacesTheWindow)
{
    EXPECT_EQ(CenteredWindowPosition(GetParam().picture, kScreen), GetParam().window);
}

INSTANTIATE_TEST_SUITE_P(Cases, CentreOnDefaultScreen,
                         testing::Values(CentreCase{{800, 600}, {97, 69}},
                                         // 96.5 and 68.5 go to the even neighbours.
                                         CentreCase{{801, 601}, {96, 68}},
                                         CentreCase{{970, 500}, {0, 119}},
                                         CentreCase{{1000, 700}, {0, 0}}));

TEST(ScaledSize, RoundsHalfToEven)
{
    EXPECT_EQ(ScaledSize({101, 50}, 0.25), QSize(25, 12));
    EXPECT_EQ(ScaledSize({101, 50}, 0.75), QSize(76, 38));
    EXPECT_EQ(EnlargedSize({101, 50}, 4), QSize(404, 200));
}

} // namespace
