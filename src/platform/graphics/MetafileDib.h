#pragma once

// Device-independent bitmaps as icons and metafiles carry them: a BITMAPINFOHEADER (or an older
// BITMAPCOREHEADER and the later V4/V5 headers), a colour table and the pixel rows. Icons keep
// their pictures in this form and metafiles embed it in their blit records.

#include <cstdint>
#include <vector>

#include <QImage>

#include "platform/graphics/ByteReader.h"

struct DibInfo {
    int width = 0;
    int height = 0; // rows of the picture (for an icon, of the colour part only)
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = 0;
    std::vector<QRgb> colors;              // the colour table of a picture of up to 8 bits
    std::uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha of 16- and 32-bit pictures
    std::size_t headerBytes =
        0; // header, masks and colour table: where the rows begin in a packed DIB
    std::uint64_t rowBytes = 0;
};

enum class DibColors { Rgb, PaletteIndices };

// Reads the header and colour table at the reader's start. rowsInHeader divides the header's height
// (2 for an icon, whose height counts the colour rows and the mask rows). Raises ByteRangeError
// when the header is short or inconsistent; an unsupported compression yields compression set and
// width 0.
DibInfo ReadDibInfo(ByteReader info, DibColors usage, const std::vector<QRgb> &palette,
                    int rowsInHeader = 1);

// Decodes the rows that follow into an ARGB32 picture. keepAlpha takes the fourth byte of 32-bit
// pixels as their opacity; otherwise every pixel is opaque. Returns a null image for a compression
// this reader does not handle; raises ByteRangeError when the rows are shorter than the header
// says.
QImage DecodeDibRows(const DibInfo &info, ByteReader rows, bool keepAlpha);

// A packed DIB: header, colour table and rows one after another.
QImage DecodePackedDib(ByteReader packed, DibColors usage, const std::vector<QRgb> &palette);
