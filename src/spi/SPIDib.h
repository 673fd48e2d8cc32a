#pragma once

// The device-independent bitmap a plug-in hands back, checked against the sizes of the blocks
// that hold it and turned into a BMP file image that the bitmap class's own reader reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct TPluginDibImage {
    std::vector<std::uint8_t> bmp; // file header, information header, colour table, rows
    int bitCount = 0;
    std::uint32_t colourCount = 0;        // entries of the colour table
    std::size_t colourTableOffset = 0;    // where the table starts in bmp
};

// Builds the BMP file image of the DIB whose BITMAPINFO lies in info (infoSize bytes) and whose
// rows lie in bits (bitsSize bytes). Nothing when the header is not one of a picture this host
// takes (a width, height or bit count out of range, a size past the limits) or when a block is
// shorter than the header says; nothing outside the two blocks is ever read.
std::optional<TPluginDibImage> BuildBmpFromPluginDib(const void *info, std::size_t infoSize,
                                                     const void *bits, std::size_t bitsSize);
