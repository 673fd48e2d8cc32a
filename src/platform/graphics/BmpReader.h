#pragma once

// The reader of BMP files and packed DIBs (an information header, masks, a colour table and the
// rows, as a DIB in memory or on the clipboard). It knows the OS/2 core and version 2 headers and
// the Windows version 3, 4 and 5 headers; 1, 2, 4, 8, 16, 24 and 32 bits; uncompressed rows,
// RLE8, RLE4 and bit fields; bottom-up and top-down rows. Everything it reads is checked against
// the bytes it was given; anything wrong raises EInvalidGraphic with a Japanese message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QRgb>

#include "platform/graphics/Bitmap.h"

// A BMP file image: the 14-byte file header, then a DIB.
void ReadBmpFile(const std::uint8_t *data, std::size_t size, TBitmap &result);
// A DIB without a file header: the rows follow the colour table.
void ReadPackedDib(const std::uint8_t *data, std::size_t size, TBitmap &result);
// A .dib file: a BMP file image, or a packed DIB when the file header is missing.
void ReadDibFile(const std::uint8_t *data, std::size_t size, TBitmap &result);

// Where the rows of a BMP file lie when they can be read straight into a bitmap's rows: no
// compression and no conversion. The palette is the file's colour table.
struct BmpDirectRows {
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pf24bit;
    bool is555 = false;
    bool topDown = false;
    std::vector<QRgb> palette;
    std::uint64_t offset = 0;
    std::uint64_t fileRowBytes = 0;
    std::uint64_t lastRowBytes = 0; // the last row in the file may lack its padding
};

// From the first bytes of a BMP file of fileSize bytes (at least 4096 of them, or the whole
// file): the layout of its rows, or none when they need the full reader. Raises EInvalidGraphic
// for a damaged file, as the full reader would.
std::optional<BmpDirectRows> PlanDirectBmpRows(const std::uint8_t *prefix, std::size_t prefixSize,
                                               std::uint64_t fileSize);
// Raises EInvalidGraphic when a pixel names an entry past the colour table's entries.
void CheckPaletteIndices(const TBitmap &bitmap, std::size_t entries);
