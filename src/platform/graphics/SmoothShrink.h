#pragma once

// The smooth scaling of a bitmap for display, with the pixels of TBitmap::SmoothScaled: a shrink
// to half the size or less of a large picture averages its boxes of source pixels in bands of
// target rows over the machine's cores.

#include <functional>

#include <QImage>
#include <QRect>
#include <QSize>

#include "platform/graphics/Bitmap.h"

class QPainter;

QImage SmoothScaledInBands(const TBitmap &source, const QSize &size);

// Whether a large picture is better painted straight from its pixels (PaintSmoothScaled) than
// from a kept copy of its scaled picture: the copy would cost a window's worth of memory, while
// the shrink over the cores takes a few milliseconds.
bool PaintsWithoutCopy(const TBitmap &source, const QSize &size);

// Draws the rows of region (in the scaled picture's coordinates) of source scaled to size at the
// painter's origin, in strips of a few rows that several threads shrink in turn, so that no more
// than a strip is held besides the picture.
void PaintSmoothScaled(QPainter &painter, const TBitmap &source, const QSize &size,
                       const QRect &region);

// Hands the rows of region of source scaled to size to put, top to bottom, as put(strip, rows,
// top): rows [0, rows) of strip (QImage::Format_RGB32, size's width) are the scaled picture's
// rows from top on. The strip is only valid during the call. The strips are made in buffer when
// it is given (QImage::Format_RGB32, size's width, as many rows as it has).
using StripSink = std::function<void(const QImage &strip, int rows, int top)>;
void SmoothScaledInStrips(const TBitmap &source, const QSize &size, const QRect &region,
                          const StripSink &put, QImage buffer = QImage());

// The scaled picture of SmoothScaledInBands made on the calling thread alone, or null as soon as
// stopped returns true (asked between groups of rows).
QImage SmoothScaledUnlessStopped(const TBitmap &source, const QSize &size,
                                 const std::function<bool()> &stopped);
