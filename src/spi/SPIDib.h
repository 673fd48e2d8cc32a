#pragma once

// The device-independent bitmap a plug-in hands back, checked against the sizes of the blocks
// that hold it and turned into a BMP file image that the bitmap class's own reader reads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "spi.h"

class TBitmap;

// The rows of a plug-in's DIB: bytes in memory, or a block of the host's table whose bytes are
// still in their file (LocalMemory::InFile), read from there straight to where they go.
struct TDibBits {
    const void *bytes = nullptr;
    HLOCAL block = 0; // when bytes is null
    std::size_t size = 0;
};

// Where the parts of a checked DIB lie.
struct TPluginDibLayout {
    int bitCount = 0;
    std::uint32_t compression = 0;
    std::int64_t width = 0;
    std::int64_t rows = 0;
    bool topDown = false;
    std::size_t headerBytes = 0; // the header, with the masks that follow a 40-byte one
    std::uint32_t colourCount = 0;
    std::size_t infoBytes = 0; // header and colour table
    std::size_t rowBytes = 0;
    std::size_t imageBytes = 0;
};

// The layout of the DIB whose BITMAPINFO lies in a block of infoSize bytes and whose rows lie
// in a block of bitsSize bytes. Nothing when the header is not one of a picture this host takes
// (a width, height or bit count out of range, a size past the limits) or when a block is shorter
// than the header says.
std::optional<TPluginDibLayout> CheckPluginDib(const void *info, std::size_t infoSize,
                                               std::size_t bitsSize);

struct TPluginDibImage {
    // File header, information header, colour table, rows. Left uninitialised until filled:
    // a large picture is written once, not cleared first.
    std::unique_ptr<std::uint8_t[]> bmp;
    std::size_t bmpSize = 0;
    int bitCount = 0;
    std::uint32_t colourCount = 0;     // entries of the colour table
    std::size_t colourTableOffset = 0; // where the table starts in bmp
};

// Builds the BMP file image of a DIB that CheckPluginDib takes; nothing otherwise. Nothing
// outside the two blocks is ever read.
std::optional<TPluginDibImage> BuildBmpFromPluginDib(const void *info, std::size_t infoSize,
                                                     const void *bits, std::size_t bitsSize);

// Reads a DIB that CheckPluginDib takes into the bitmap, as the bitmap's own BMP reader reads
// the image BuildBmpFromPluginDib makes: false, the bitmap unchanged, when CheckPluginDib
// refuses it; the reader's failure when the reader rejects it. Uncompressed 24- and 32-bit rows,
// which the reader copies as they are, are copied straight from the bits block.
bool ReadPluginDib(const void *info, std::size_t infoSize, const void *bits, std::size_t bitsSize,
                   TBitmap &bitmap);
// The same for rows in memory or in a block's file; a file that holds fewer bytes than its block
// makes it false, the bitmap unchanged.
bool ReadPluginDib(const void *info, std::size_t infoSize, const TDibBits &bits, TBitmap &bitmap);
