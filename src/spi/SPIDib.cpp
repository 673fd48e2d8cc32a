#include "spi/SPIDib.h"

#include <cstdlib>
#include <cstring>

#include "platform/graphics/SizeMath.h"
#include "spi.h"

namespace {

constexpr std::uint32_t kBitFields = 3;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = sizeof(BITMAPINFOHEADER);
static_assert(kInfoHeaderBytes == 40);

void put16(std::uint8_t *at, std::uint16_t value)
{
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
}

void put32(std::uint8_t *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = std::uint8_t(value >> (8 * i));
}

bool isDibBitCount(int bitCount)
{
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
           bitCount == 32;
}

// The colour entries the table holds: biClrUsed, or the full table of a palette picture.
std::uint64_t colourEntries(int bitCount, std::uint32_t clrUsed)
{
    if (clrUsed != 0)
        return clrUsed;
    return bitCount <= 8 ? std::uint64_t(1) << bitCount : 0;
}

} // namespace

std::optional<TPluginDibImage> BuildBmpFromPluginDib(const void *info, std::size_t infoSize,
                                                     const void *bits, std::size_t bitsSize)
{
    if (!info || !bits || infoSize < kInfoHeaderBytes)
        return std::nullopt;
    BITMAPINFOHEADER header;
    std::memcpy(&header, info, sizeof header);

    const int bitCount = header.biBitCount;
    const std::int64_t width = header.biWidth;
    const std::int64_t rows = std::llabs(std::int64_t(header.biHeight));
    if (!isDibBitCount(bitCount) || width <= 0 || rows <= 0 ||
        !SizeMath::WithinPictureLimits(width, rows))
        return std::nullopt;

    // A larger header (V4, V5) carries its masks inside; a 40-byte header of a bit-field
    // picture is followed by its three masks.
    if (header.biSize < kInfoHeaderBytes || header.biSize > infoSize)
        return std::nullopt;
    std::uint64_t headerBytes = header.biSize;
    if (header.biSize == kInfoHeaderBytes && header.biCompression == kBitFields)
        headerBytes += 12;

    const std::uint64_t colours = colourEntries(bitCount, header.biClrUsed);
    if (bitCount <= 8 && colours > (std::uint64_t(1) << bitCount))
        return std::nullopt;
    const std::uint64_t infoBytes = headerBytes + 4 * colours;
    if (infoBytes > infoSize)
        return std::nullopt;

    const auto rowBytes = SizeMath::DibRowBytes(width, bitCount);
    if (!rowBytes)
        return std::nullopt;
    const auto imageBytes = SizeMath::ImageBytes(*rowBytes, rows);
    if (!imageBytes || *imageBytes > bitsSize)
        return std::nullopt;

    const std::uint64_t fileBytes = kFileHeaderBytes + infoBytes + *imageBytes;
    if (fileBytes > 0xFFFFFFFFu)
        return std::nullopt;

    TPluginDibImage image;
    image.bitCount = bitCount;
    image.colourCount = std::uint32_t(colours);
    image.colourTableOffset = kFileHeaderBytes + std::size_t(headerBytes);
    image.bmp.resize(std::size_t(fileBytes));
    std::uint8_t *out = image.bmp.data();
    put16(out, 0x4D42);
    put32(out + 2, std::uint32_t(fileBytes));
    put32(out + 6, 0);
    put32(out + 10, std::uint32_t(kFileHeaderBytes + infoBytes));
    std::memcpy(out + kFileHeaderBytes, info, std::size_t(infoBytes));
    std::memcpy(out + kFileHeaderBytes + infoBytes, bits, std::size_t(*imageBytes));
    return image;
}
