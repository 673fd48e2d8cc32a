#pragma once

// The reader of BMP files and packed DIBs (an information header, masks, a colour table and the
// rows, as a DIB in memory or on the clipboard). It knows the OS/2 core and version 2 headers and
// the Windows version 3, 4 and 5 headers; 1, 2, 4, 8, 16, 24 and 32 bits; uncompressed rows,
// RLE8, RLE4 and bit fields; bottom-up and top-down rows. Everything it reads is checked against
// the bytes it was given; anything wrong raises EInvalidGraphic with a Japanese message.

#include <cstddef>
#include <cstdint>

class TBitmap;

// A BMP file image: the 14-byte file header, then a DIB.
void ReadBmpFile(const std::uint8_t *data, std::size_t size, TBitmap &result);
// A DIB without a file header: the rows follow the colour table.
void ReadPackedDib(const std::uint8_t *data, std::size_t size, TBitmap &result);
// A .dib file: a BMP file image, or a packed DIB when the file header is missing.
void ReadDibFile(const std::uint8_t *data, std::size_t size, TBitmap &result);
