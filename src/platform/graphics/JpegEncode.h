#pragma once

// JPEG encoding over libjpeg(-turbo): a bitmap of any pixel format becomes a JFIF file in YCbCr
// colour with libjpeg's default compression parameters, its quality scaling limited to baseline
// quantisation tables, and optionally its simple progression script.

#include <QByteArray>

class TBitmap;

// quality 1 to 100 (values outside are clamped). An empty bitmap gives no bytes. Raises
// EInvalidGraphic when the library refuses the picture.
QByteArray EncodeJpeg(const TBitmap &bitmap, int quality, bool progressive);
