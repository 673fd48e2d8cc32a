// The panel's labels show their whole text: descenders and underscores inside the label's rows,
// headings and the counter within the label's width.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/GlyphControls.h"
#include "app/ZafMain.h"
#include "support/Forms.h"
#include "ui/PanelArt.h"

using testing_support::FormsTest;

namespace
{

// The box around every pixel that is not the black background, or an empty one.
QRect inkOf(const QImage &image, int *count = nullptr)
{
    QRect ink;
    int pixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0) {
                ink |= QRect(x, y, 1, 1);
                ++pixels;
            }
    if (count)
        *count = pixels;
    return ink;
}

// The text as the label draws it, on a canvas with room all round, so that nothing is cut;
// the label's own box lies at (margin, margin).
constexpr int kMargin = 20;
QRect uncutInkOf(const TLabel &label, bool fitWidth, int *count)
{
    const TLabelLayout layout = FitLabelText(label.font(), label.text(), label.size(), fitWidth);
    QImage canvas(label.width() + 4 * kMargin, label.height() + 2 * kMargin, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setFont(layout.font);
    painter.setPen(label.FontColor());
    painter.drawText(QPoint(kMargin, kMargin + layout.baseline), label.text());
    painter.end();
    return inkOf(canvas, count).translated(-kMargin, -kMargin);
}

struct LabelCase {
    const char *name;
    TLabel *TForm1::*label;
    const char *text;
    bool wholeWidth; // the text must fit the width too
};

void PrintTo(const LabelCase &c, std::ostream *out)
{
    *out << c.name;
}

class PanelLabels : public FormsTest, public testing::WithParamInterface<LabelCase>
{
};

TEST_P(PanelLabels, ShowTheirWholeText)
{
    StartForms();
    TLabel &label = *(Form1->*GetParam().label);
    label.SetCaption(QString::fromUtf8(GetParam().text));
    label.SetFontColor(Qt::yellow); // lit, as the zoom labels are when they show something

    int uncutPixels = 0, shownPixels = 0;
    const QRect uncut = uncutInkOf(label, GetParam().wholeWidth, &uncutPixels);
    EXPECT_GE(uncut.top(), 0);
    EXPECT_LT(uncut.bottom(), label.height()) << "descenders cut";
    if (GetParam().wholeWidth) {
        EXPECT_GE(uncut.left(), 0);
        EXPECT_LT(uncut.right(), label.width()) << "text cut at the right";
    }
    // What the label shows on the panel: all of that, nothing cut off.
    const QRect shown = inkOf(label.grab().toImage(), &shownPixels);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(shownPixels, uncutPixels);
    EXPECT_EQ(shown.height(), uncut.height());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PanelLabels,
    testing::Values(LabelCase{"name with underscores", &TForm1::NameLabel, "big_jpg_gyp.jpg",
                              false},
                    LabelCase{"folder", &TForm1::DirLabel, "/home/gjpqy_/写真", false},
                    LabelCase{"heading", &TForm1::Label2, "File Name", true},
                    LabelCase{"folder heading", &TForm1::Label1, "Folder ：", true},
                    LabelCase{"five-digit counter", &TForm1::CountLabel, "20012/20012", true},
                    LabelCase{"six-digit counter", &TForm1::CountLabel, "123456/123456", true},
                    LabelCase{"zoom mode", &TForm1::AutoLabel, "Manual", true}));

TEST_F(FormsTest, TheFileNameHeadingEndsBeforeTheName)
{
    StartForms();
    const QRect heading = inkOf(Form1->Label2->grab().toImage()).translated(Form1->Label2->pos());
    EXPECT_LE(heading.right() + 4, Form1->NameLabel->x());
}

} // namespace
