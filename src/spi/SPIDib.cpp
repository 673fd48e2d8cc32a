/*
 * Checks the header, colour table and rows of a plug-in's DIB against the real sizes of their
 * blocks and moves the picture into a bitmap. CheckPluginDib comes first on every path and yields
 * the sizes that the later copies rely on. Plain 24- and 32-bit rows are then copied directly into
 * a new bitmap; other formats are assembled into a BMP file image in memory and given to the
 * bitmap's reader. Both routes fetch rows through readBits, which hides whether they lie in memory
 * or in a file.
 */
#include "spi/SPIDib.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Dib.h"
#include "platform/graphics/SizeMath.h"
#include "spi/LocalMemory.h"

namespace
{

constexpr std::uint32_t kRgb = DibCompression::Rgb;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = sizeof(BITMAPINFOHEADER);
static_assert(kInfoHeaderBytes == 40);

// Writes single bytes, low byte first as BMP requires, so neither the machine's byte order nor the
// alignment of the address matters.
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
    // A palette picture that states no count has a full table, 256 entries for 8 bits, while
    // deeper pictures have none. The 64-bit result keeps the later multiplication by 4 from
    // wrapping.
    return bitCount <= 8 ? std::uint64_t(1) << bitCount : 0;
}

// Copies the parts of the rows: from memory, or from the block's file.
bool readBits(const TDibBits &bits, const LocalMemory::TBlockPart *parts, std::size_t count)
{
    // Memory wins when both sources are set. The memory branch does no bounds check of its own, so
    // parts must come from a layout checked against bits.size.
    if (!bits.bytes)
        return LocalMemory::ReadBlock(bits.block, parts, count);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(parts[i].to, static_cast<const std::uint8_t *>(bits.bytes) + parts[i].offset,
                    parts[i].size);
    return true;
}

std::optional<TPluginDibImage> buildBmp(const void *info, std::size_t infoSize,
                                        const TDibBits &bits)
{
    const std::optional<TPluginDibLayout> layout = CheckPluginDib(info, infoSize, bits.size);
    if (!layout || (!bits.bytes && !bits.block))
        return std::nullopt;
    // Cannot overflow the 32-bit size field written below, because CheckPluginDib refuses larger
    // sums.
    const std::size_t fileBytes = kFileHeaderBytes + layout->infoBytes + layout->imageBytes;

    TPluginDibImage image;
    image.bitCount = layout->bitCount;
    image.colourCount = layout->colourCount;
    image.colourTableOffset = kFileHeaderBytes + layout->headerBytes;
    image.bmpSize = fileBytes;
    // A failed allocation becomes an empty result instead of an exception. The bytes start out
    // uninitialised, so each one has to be written before the image is returned.
    image.bmp.reset(new (std::nothrow) std::uint8_t[fileBytes]);
    if (!image.bmp)
        return std::nullopt;
    std::uint8_t *out = image.bmp.get();
    // Stored low byte first, this gives the letters "BM" that open a BMP file.
    put16(out, 0x4D42);
    put32(out + 2, std::uint32_t(fileBytes));
    put32(out + 6, 0);
    // The offset of the rows from the start of the file. With a 40-byte header and 256 colours,
    // infoBytes is 40 + 1024 = 1064 and the rows start at 1078.
    put32(out + 10, std::uint32_t(kFileHeaderBytes + layout->infoBytes));
    // Copies the checked part only; whatever else the block holds behind the colour table is left
    // out, so the rows follow directly.
    std::memcpy(out + kFileHeaderBytes, info, layout->infoBytes);
    const LocalMemory::TBlockPart rows{0, out + kFileHeaderBytes + layout->infoBytes,
                                       layout->imageBytes};
    if (!readBits(bits, &rows, 1))
        return std::nullopt;
    return image;
}

} // namespace

// Works in 64 bits and narrows only at the end, when every size is known to fit. The copying code
// does not check again, so a new format or field needs its bounds tested here.
std::optional<TPluginDibLayout> CheckPluginDib(const void *info, std::size_t infoSize,
                                               std::size_t bitsSize)
{
    if (!info || infoSize < kInfoHeaderBytes)
        return std::nullopt;
    // The header as the bitmap's reader reads it: a larger header (V4, V5) carries its masks
    // inside; a 40-byte header of a bit-field picture is followed by its masks.
    TDibHeader header;
    try {
        header = ReadDibHeader(ByteReader(static_cast<const std::uint8_t *>(info), infoSize), 0);
    } catch (const ByteRangeError &) {
        // A header that runs past its block is a refusal like any other, so callers see an empty
        // result and not an exception.
        return std::nullopt;
    } catch (const EInvalidGraphic &) {
        return std::nullopt;
    }
    if (header.headerSize < kInfoHeaderBytes)
        return std::nullopt;

    TPluginDibLayout layout;
    layout.bitCount = header.bits;
    layout.compression = header.compression;
    layout.width = header.width;
    layout.rows = header.height;
    layout.topDown = header.topDown;
    if (!isDibBitCount(layout.bitCount) || layout.width <= 0 || layout.rows <= 0 ||
        !SizeMath::WithinPictureLimits(layout.width, layout.rows))
        return std::nullopt;

    const std::uint64_t headerBytes = header.tableStart;
    const std::uint64_t colours = colourEntries(layout.bitCount, header.colorsUsed);
    // A palette index cannot reach further entries: a 4-bit picture may state up to 16 colours,
    // and 17 is refused.
    if (layout.bitCount <= 8 && colours > (std::uint64_t(1) << layout.bitCount))
        return std::nullopt;
    const std::uint64_t infoBytes = headerBytes + 4 * colours;
    if (infoBytes > infoSize)
        return std::nullopt;

    const auto rowBytes = SizeMath::DibRowBytes(layout.width, layout.bitCount);
    if (!rowBytes)
        return std::nullopt;
    const auto imageBytes = SizeMath::ImageBytes(*rowBytes, layout.rows);
    // Rows of a DIB are padded to 4 bytes, so 3 pixels of 24 bits take 12 bytes, not 9, and 10
    // such rows need a block of at least 120.
    if (!imageBytes || *imageBytes > bitsSize)
        return std::nullopt;
    // The BMP file header stores the file size and the row offset in 32 bits each.
    if (kFileHeaderBytes + infoBytes + *imageBytes > 0xFFFFFFFFu)
        return std::nullopt;

    layout.headerBytes = std::size_t(headerBytes);
    layout.colourCount = std::uint32_t(colours);
    layout.infoBytes = std::size_t(infoBytes);
    layout.rowBytes = std::size_t(*rowBytes);
    layout.imageBytes = std::size_t(*imageBytes);
    return layout;
}

std::optional<TPluginDibImage> BuildBmpFromPluginDib(const void *info, std::size_t infoSize,
                                                     const void *bits, std::size_t bitsSize)
{
    // This overload has no block to fall back on, so a null address can only mean that there are
    // no rows.
    if (!bits)
        return std::nullopt;
    return buildBmp(info, infoSize, TDibBits{bits, 0, bitsSize});
}

bool ReadPluginDib(const void *info, std::size_t infoSize, const void *bits, std::size_t bitsSize,
                   TBitmap &bitmap)
{
    if (!bits)
        return false;
    return ReadPluginDib(info, infoSize, TDibBits{bits, 0, bitsSize}, bitmap);
}

bool ReadPluginDib(const void *info, std::size_t infoSize, const TDibBits &bits, TBitmap &bitmap)
{
    const std::optional<TPluginDibLayout> layout = CheckPluginDib(info, infoSize, bits.size);
    if (!layout || (!bits.bytes && !bits.block))
        return false;
    if (layout->compression == kRgb && (layout->bitCount == 24 || layout->bitCount == 32)) {
        // The reader copies these rows unchanged; copying them here saves a whole BMP image, and
        // rows still in a file are read straight into the bitmap.
        TBitmap loaded;
        // Filled separately and handed over at the end, so a failed read leaves the caller's
        // bitmap as it was.
        loaded.Allocate(int(layout->width), int(layout->rows),
                        layout->bitCount == 24 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit);
        const int height = int(layout->rows);
        // The source and the bitmap may pad their rows differently; the smaller length stays
        // within both.
        const std::size_t copied = std::min(layout->rowBytes, loaded.RowBytes());
        std::vector<LocalMemory::TBlockPart> rows(static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row)
            rows[std::size_t(row)] = {std::size_t(row) * layout->rowBytes,
                                      loaded.ScanLine(layout->topDown ? row : height - 1 - row),
                                      copied};
        if (!readBits(bits, rows.data(), rows.size()))
            return false;
        loaded.MoveTo(bitmap);
        bitmap.NotifyChanged();
        return true;
    }
    std::optional<TPluginDibImage> image = buildBmp(info, infoSize, bits);
    if (!image)
        return false;
    TMemoryStream stream(image->bmp.get(), image->bmpSize);
    // Qualified so that a TSPIBitmap uses the plain BMP reader; its own override would start the
    // plug-in search again.
    bitmap.TBitmap::LoadFromStream(stream);
    return true;
}
