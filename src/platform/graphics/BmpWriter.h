#pragma once

// Writes a bitmap as a BMP file: a 14-byte file header, a 40-byte information header, the
// colour table where the bitmap has one (bit masks for 5-6-5 pixels) and the rows, bottom-up.

#include <QByteArray>

class TBitmap;
class TStream;

void WriteBmpFile(const TBitmap &bitmap, TStream &stream);
// The same as a packed DIB (no file header), as the clipboard carries it.
QByteArray PackedDib(const TBitmap &bitmap);
