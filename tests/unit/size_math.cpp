// The checked size helpers every reader uses before it allocates or reads rows.

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/graphics/SizeMath.h"

TEST(SizeMath, RowsArePaddedToWholeWords)
{
    struct Case {
        std::int64_t width;
        int bits;
        std::uint64_t bytes;
    };
    for (const Case &c : {Case{1, 1, 4}, Case{32, 1, 4}, Case{33, 1, 8}, Case{7, 4, 4},
                          Case{9, 4, 8}, Case{47, 8, 48}, Case{47, 16, 96}, Case{47, 24, 144},
                          Case{47, 32, 188}, Case{0, 24, 0}}) {
        EXPECT_EQ(SizeMath::DibRowBytes(c.width, c.bits), c.bytes) << c.width << " x " << c.bits;
    }
}

TEST(SizeMath, ImpossibleSizesAreRefused)
{
    EXPECT_FALSE(SizeMath::DibRowBytes(-1, 24));
    EXPECT_FALSE(SizeMath::DibRowBytes(100, 0));
    EXPECT_FALSE(SizeMath::DibRowBytes(100, 33));
    EXPECT_FALSE(SizeMath::ImageBytes(1, -1));
    EXPECT_FALSE(SizeMath::ImageBytes(UINT64_MAX / 2 + 1, 2));
    EXPECT_EQ(SizeMath::ImageBytes(UINT64_MAX / 2, 2), UINT64_MAX - 1);
    EXPECT_TRUE(SizeMath::WithinPictureLimits(16384, 16384));
    EXPECT_FALSE(SizeMath::WithinPictureLimits(16385, 16384));
    EXPECT_FALSE(SizeMath::WithinPictureLimits(SizeMath::kMaxSide + 1, 1));
    EXPECT_FALSE(SizeMath::WithinPictureLimits(-1, 1));
    EXPECT_THROW(SizeMath::CheckedImageBytes(UINT64_MAX, 2), EInvalidGraphic);
}
