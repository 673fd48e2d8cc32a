#pragma once

// Enhanced metafiles (.emf): the layout a load checks, and the player that draws the records onto
// a canvas. EMF+ comments are passed over; dual files draw through their plain records.

#include <cstddef>
#include <cstdint>

#include <QPointF>
#include <QRectF>

namespace gdi
{
class Canvas;
}

struct EmfLayout {
    QRectF bounds;       // reference device units
    QRectF frame;        // 0.01 mm
    QPointF devicePerMm; // reference device units per millimetre
    std::size_t end = 0; // just past the last record played
    int handles = 0;

    // The frame in reference device units, the part of the picture Draw maps onto its rectangle.
    QRectF DeviceFrame() const;
};

// Raises EInvalidGraphic for a file that is not a whole enhanced metafile.
EmfLayout ReadEmfLayout(const std::uint8_t *data, std::size_t size);

// Plays the records; a record that turns out broken ends the playing.
void PlayEmf(const std::uint8_t *data, const EmfLayout &layout, gdi::Canvas &canvas);

bool LooksLikeEmf(const std::uint8_t *data, std::size_t size);
