#pragma once

// The pictures the program draws for itself: the control panel's background and the logo of the
// settings dialog's version page.

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

// The panel's 8-bit 360 × 80 background: a blue bevelled frame, the black display area under the
// labels and the progress bar, recessed slots under the buttons, and ZAF in yellow outlined in red.
QImage PanelBackground();

// The 180 × 100 logo: ZAF above "Halcyon Vidazov" in red with a grey shadow, on a pale blue
// ground with a light flare, inside a yellow border.
QImage ZafLogo();

// The program's icon, 32 × 32 and 16 × 16: ZAF in red outlined in yellow on black, with a small
// film strip below.
QIcon ZafIcon();

// The panel font: "MS PGothic" with Japanese Gothic fallbacks, 12 pixels, unhinted.
QFont PanelFont();

// How a label draws its text in its fixed box: the font and the baseline's row.
struct TLabelLayout {
    QFont font;
    int baseline = 0;
};

// The label font for a box of height rows: font at the largest pixel size up to its own at which
// the glyphs of Latin and Japanese texts, descenders and underscores included, fit the height
// (MS PGothic's 12 pixels fit 12 rows; the Gothic fonts that stand in for it run taller), with
// the baseline where the descenders end on the bottom row. With fitWidth, text wider than the
// box is first condensed, then made smaller, until it fits the width too.
TLabelLayout FitLabelText(const QFont &font, const QString &text, QSize box, bool fitWidth);
