#pragma once

// Windows metafiles (.wmf), with or without the placeable header: the layout a load checks, and
// the player that draws the records onto a canvas.

#include <cstddef>
#include <cstdint>

#include <QRectF>

namespace gdi
{
class Canvas;
}

struct WmfLayout {
    bool placeable = false;
    QRectF frame;             // logical units: the placeable bounding box or the file's window
    double unitsPerInch = 96; // of the frame
    std::size_t firstRecord = 0;
    std::size_t end = 0; // just past the last record played
    int objectCount = 0;
};

// Checks the headers and the chain of records. Raises EInvalidGraphic
// ("メタファイルのデータが壊れています" and kin) for a file that is not a whole metafile.
WmfLayout ReadWmfLayout(const std::uint8_t *data, std::size_t size);

// Sets the canvas up for the frame and plays the records. A record that turns out broken ends
// the playing; what was drawn before stays.
void PlayWmf(const std::uint8_t *data, const WmfLayout &layout, gdi::Canvas &canvas);

// True when the bytes begin like a metafile of this kind.
bool LooksLikeWmf(const std::uint8_t *data, std::size_t size);
