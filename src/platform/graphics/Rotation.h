#pragma once

// Turning a picture by a whole number of degrees, clockwise on the screen, with nearest-neighbour
// sampling on 32-bit pixel words. The source point of each destination pixel is carried along
// each row in extended precision (the x87 80-bit long double), two additions per pixel, and from
// row to row; the result is defined by that chain of roundings, bit for bit.
//
// The pixel work splits into bands of rows for worker threads while the caller waits. Each row's
// start values come from a replay of the chain, and every row reproduces exactly the values the
// chain would give: within one binary order of magnitude a long double addition of a constant is
// an exact integer step in units of the last place, so a row is a few runs of integer steps
// joined by ordinary long double additions where the magnitude changes.

#include <cstdint>

#include "platform/graphics/Bitmap.h"

class TGraphic;

// The 32-bit word a destination pixel takes when its point falls outside the source: red 1,
// green 0, blue 0.
inline constexpr std::uint32_t kRotationBackground = 0x10000;

// The geometry of a turn: the cosine and sine of the angle, the result's size, and the source
// point of the centre of the result's first pixel.
struct TRotationGeometry {
    long double c = 1;
    long double s = 0;
    int width = 0;  // Dw
    int height = 0; // Dh
    long double x = 0;
    long double y = 0;
};

// The geometry of turning a width × height picture by angle degrees. The result's sides are
// rounded to the nearest integer, an exact half to the even one.
TRotationGeometry RotationGeometryOf(std::int32_t angle, int width, int height);

// Fills destination (a 32-bit bitmap of the geometry's size) from source (a 32-bit bitmap of the
// size the geometry was made for). threads 0 takes the machine's cores, up to eight; small
// pictures run on the calling thread alone.
void RotateRows(const TBitmap &source, TBitmap &destination, const TRotationGeometry &geometry,
                int threads = 0);

// The source graphic turned by angle degrees, as a new 32-bit bitmap. Raises EConvertError for a
// graphic that cannot become a bitmap (an icon, a metafile). An empty graphic gives an empty
// result.
TBitmap RotatedBitmap(const TGraphic &source, std::int32_t angle, int threads = 0);

// Gives target the rotated pixels, keeping target's class: a bitmap (or plug-in bitmap) takes
// them as its 32-bit pixels, a JPEG image as its picture, an NkDIB image as 24-bit pixels.
// rotated is left empty.
void AssignRotated(TGraphic &target, TBitmap &&rotated);
