// The printed size of a picture: the full printable width, or the full height when the picture
// is taller than the page's proportions, rounded half to even at the x87's precision.

#include <gtest/gtest.h>

#include <QSize>

#include "platform/graphics/PrinterPage.h"

namespace
{

struct FitCase {
    const char *what;
    int width, height, pageWidth, pageHeight;
    QSize printed;
};

void PrintTo(const FitCase &c, std::ostream *out)
{
    *out << c.what;
}

class PrintFit : public testing::TestWithParam<FitCase>
{
};

TEST_P(PrintFit, FillsTheWidthOrTheHeight)
{
    const FitCase &c = GetParam();
    EXPECT_EQ(FitToPage(c.width, c.height, c.pageWidth, c.pageHeight), c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintFit,
    testing::Values(
        FitCase{"landscape on portrait: 523 x 0.75 = 392.25", 400, 300, 523, 770, QSize(523, 392)},
        FitCase{"taller than the page: 300 / 900 x 770 = 256.67", 300, 900, 523, 770,
                QSize(257, 770)},
        FitCase{"the page's own proportions", 523, 770, 523, 770, QSize(523, 770)},
        FitCase{"a small picture is enlarged", 16, 16, 523, 770, QSize(523, 523)},
        FitCase{"2.5 rounds to 2", 2, 1, 5, 100, QSize(5, 2)},
        FitCase{"3.5 rounds to 4", 2, 1, 7, 100, QSize(7, 4)},
        // 1000 x 249 / 2500 = 99.6 rounds to the page height 100; the second step would make
        // the width 2500 / 249 x 100 = 1004, wider than the page.
        FitCase{"a height rounded to the page height keeps the width", 2500, 249, 1000, 100,
                QSize(1000, 100)},
        FitCase{"100.8 rounds above the page height: 2500 / 252 x 100", 2500, 252, 1000, 100,
                QSize(992, 100)},
        // 1 / 6 x 105 = 17.5 exactly: the quotient at full precision is above 1/6 and gives 18;
        // a quotient rounded to a double first is below it and would give 17.
        FitCase{"the quotient at full precision", 1, 6, 100, 105, QSize(18, 105)},
        // The ratio 1/6 as a double is below 1/6: 105 times it is 17.4999... at full precision
        // and rounds to 17 (a product rounded to a double would be 17.5 and give 18).
        FitCase{"the product of the stored ratio", 6, 1, 105, 100, QSize(105, 17)}));

} // namespace
