#pragma once

// The parts of a device-independent bitmap that every reader of one shares: the BMP reader, the
// icon reader, the metafiles' DIB records and the plug-in host's DIB. The information header in
// all its versions (OS/2 core and 2.x, Windows 3 to 5), the bit-field channels of 16- and 32-bit
// pixels, the palette indices of a row, and the run-length escapes of RLE8 and RLE4 rows.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/graphics/ByteReader.h"

namespace DibCompression
{
constexpr std::uint32_t Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, Jpeg = 4, Png = 5,
                        AlphaBitFields = 6;
} // namespace DibCompression

struct TDibHeader {
    std::uint32_t headerSize = 0;
    bool core = false;  // the 12-byte OS/2 core header: 16-bit sizes, 3-byte colour entries
    bool os2v2 = false; // an OS/2 2.x header, which may stop after any field
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, always positive
    bool topDown = false;
    int planes = 1;
    int bits = 0;
    std::uint32_t compression = DibCompression::Rgb;
    std::uint32_t sizeImage = 0;
    std::uint32_t colorsUsed = 0;
    std::int32_t xDensity = 0;
    std::int32_t yDensity = 0;
    // Red, green, blue and alpha, from the header or the masks that follow a 40-byte one; zero
    // where the DIB states none.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::size_t tableStart = 0; // where the colour table begins, after any masks

    bool BitFields() const
    {
        return compression == DibCompression::BitFields ||
               compression == DibCompression::AlphaBitFields;
    }
    bool Rle() const
    {
        return compression == DibCompression::Rle8 || compression == DibCompression::Rle4;
    }
    std::size_t ColorEntryBytes() const { return core ? 3 : 4; }
};

// Reads the information header that starts at start (offsets count from the reader's start).
// Raises EInvalidGraphic for a header size no DIB has or a compression its version cannot
// have, and ByteRangeError when the header or its masks lie past the bytes. The values are
// not checked further: each reader has its own rules for what it takes.
TDibHeader ReadDibHeader(const ByteReader &bytes, std::size_t start);

// One channel of a bit-field pixel, scaled to 8 bits with rounding.
struct TDibChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0; // the channel's largest value; 0 for an absent channel

    TDibChannel() = default;
    explicit TDibChannel(std::uint32_t channelMask);
    // Whether the mask's bits are contiguous (an empty mask is not).
    bool Contiguous() const { return mask != 0 && (max & (max + 1)) == 0; }
    std::uint8_t Scale(std::uint32_t pixel) const
    {
        if (max == 0)
            return 0;
        const std::uint64_t value = (pixel & mask) >> shift;
        return std::uint8_t((value * 255 + max / 2) / max);
    }
};

// The palette index of pixel x of a 1-, 2-, 4- or 8-bit row.
inline unsigned DibIndex(const std::uint8_t *row, int x, int bits)
{
    switch (bits) {
    case 8:
        return row[x];
    case 4:
        return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
    case 2:
        return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    default:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

// How RLE rows ended.
enum class TDibRleEnd {
    Complete,  // the end-of-picture escape, or every row and then the end of the data
    Truncated, // the data ended before the picture did
    Broken,    // more overruns than the rules forgive
};

struct TDibRleRules {
    // The data may end before the picture does; the rows it did not reach are left alone.
    bool dataMayEndEarly = false;
    // How many times a run or a jump may run past its row or past the picture. A run past its
    // row is cut at the row's end; a jump past the row's end stops at it; anything that goes
    // past the top row ends the picture.
    int forgivenOverruns = 0;
};

// Walks RLE8 (rle4 false) or RLE4 rows of a picture of width × height, bottom-up: put(x, row,
// index) for each pixel the data sets, row 0 being the bottom row. Raises ByteRangeError never:
// a short stretch of data is reported as Truncated.
template <class Put>
TDibRleEnd WalkDibRle(ByteReader data, int width, int height, bool rle4, const TDibRleRules &rules,
                      Put &&put)
{
    int x = 0;
    int y = 0;
    int overruns = 0;
    auto overrun = [&] { return ++overruns > rules.forgivenOverruns; };
    for (;;) {
        if (data.remaining() < 2) {
            if (y >= height || rules.dataMayEndEarly)
                return TDibRleEnd::Complete; // every row is there; only the end mark is missing
            return TDibRleEnd::Truncated;
        }
        const unsigned count = data.u8();
        const unsigned value = data.u8();
        if (count > 0) {
            if (y >= height)
                return overrun() ? TDibRleEnd::Broken : TDibRleEnd::Complete;
            if (x + int(count) > width && overrun())
                return TDibRleEnd::Broken;
            for (unsigned i = 0; i < count && x < width; ++i, ++x)
                put(x, y, rle4 ? (i & 1 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            if (++y > height)
                return overrun() ? TDibRleEnd::Broken : TDibRleEnd::Complete;
        } else if (value == 1) {
            return TDibRleEnd::Complete;
        } else if (value == 2) {
            if (data.remaining() < 2)
                return rules.dataMayEndEarly ? TDibRleEnd::Complete : TDibRleEnd::Truncated;
            x += data.u8();
            y += data.u8();
            if (x > width || y > height) {
                if (overrun())
                    return TDibRleEnd::Broken;
                if (y > height)
                    return TDibRleEnd::Complete;
                x = width;
            }
        } else {
            const std::size_t dataBytes = rle4 ? (value + 1) / 2 : value;
            if (y >= height)
                return overrun() ? TDibRleEnd::Broken : TDibRleEnd::Complete;
            if (x + int(value) > width && overrun())
                return TDibRleEnd::Broken;
            if (data.remaining() < dataBytes)
                return TDibRleEnd::Truncated;
            const std::uint8_t *stretch = data.current();
            for (unsigned i = 0; i < value && x < width; ++i, ++x) {
                const unsigned byte = stretch[rle4 ? i / 2 : i];
                put(x, y, rle4 ? (i & 1 ? byte & 15 : byte >> 4) : byte);
            }
            // The stretch is padded to an even length; a missing pad byte at the end is no loss.
            data.skip(std::min(dataBytes + (dataBytes & 1), data.remaining()));
        }
    }
}
