#pragma once

// The smooth scaling of a bitmap for display, with the pixels of TBitmap::SmoothScaled: a shrink
// to half the size or less of a large picture averages its boxes of source pixels in bands of
// target rows over the machine's cores.

#include <QImage>
#include <QSize>

#include "platform/graphics/Bitmap.h"

QImage SmoothScaledInBands(const TBitmap &source, const QSize &size);
