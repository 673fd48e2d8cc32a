#pragma once

// The program's name, ZAF, as DejaVu Sans Bold draws it at the sizes of the panel, the icon and
// the logo. The outlines are kept here rather than read from the font, so that the program's own
// pictures need no font at start and look the same whatever fonts are installed.

#include <span>

#include <QPainterPath>
#include <QPointF>

struct TZafLettering {
    int pixelSize = 0;
    bool oblique = false; // DejaVu Sans Bold Oblique rather than Bold
};

// The sizes whose outlines are kept.
std::span<const TZafLettering> StoredZafLetterings();

// ZAF at a kept size with its baseline starting at baseline, as QPainterPath::addText would give
// it in DejaVu Sans Bold (Oblique); an empty path for a size that is not kept.
QPainterPath StoredZafLettering(TZafLettering lettering, QPointF baseline);
