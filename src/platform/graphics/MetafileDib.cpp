#include "platform/graphics/MetafileDib.h"

#include <algorithm>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/graphics/Dib.h"
#include "platform/graphics/SizeMath.h"

namespace
{

std::vector<QRgb> readColorTable(ByteReader &reader, int count, bool triples, DibColors usage,
                                 const std::vector<QRgb> &palette)
{
    std::vector<QRgb> colors;
    colors.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (usage == DibColors::PaletteIndices) {
            const std::uint16_t index = reader.u16();
            colors.push_back(index < palette.size() ? palette[index] : qRgb(index, index, index));
            continue;
        }
        const int blue = reader.u8();
        const int green = reader.u8();
        const int red = reader.u8();
        if (!triples)
            reader.u8();
        colors.push_back(qRgb(red, green, blue));
    }
    return colors;
}

} // namespace

DibInfo ReadDibInfo(ByteReader reader, DibColors usage, const std::vector<QRgb> &palette,
                    int rowsInHeader)
{
    TDibHeader header;
    try {
        header = ReadDibHeader(reader, 0);
    } catch (const EInvalidGraphic &) {
        throw ByteRangeError();
    }
    const bool triples = header.core;
    const std::uint32_t colorsUsed = header.colorsUsed;
    header.height /= rowsInHeader;
    if (header.width <= 0 || header.height <= 0 ||
        !SizeMath::WithinPictureLimits(header.width, header.height))
        throw ByteRangeError();
    DibInfo info;
    info.width = static_cast<int>(header.width);
    info.height = static_cast<int>(header.height);
    info.topDown = header.topDown;
    info.bitCount = header.bits;
    info.compression = header.compression;
    for (int i = 0; i < 4; ++i)
        info.masks[i] = header.masks[i];
    reader.seek(header.tableStart);
    switch (info.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        throw ByteRangeError();
    }

    if (info.compression == DibCompression::BitFields ||
        info.compression == DibCompression::AlphaBitFields) {
        if (info.bitCount != 16 && info.bitCount != 32)
            throw ByteRangeError();
    } else if ((info.compression == DibCompression::Rle8 && info.bitCount == 8) ||
               (info.compression == DibCompression::Rle4 && info.bitCount == 4)) {
        if (info.topDown)
            throw ByteRangeError(); // run-length pictures are stored bottom-up only
    } else if (info.compression != DibCompression::Rgb) {
        info.width = 0; // a compression this reader leaves alone
        return info;
    } else if (info.bitCount == 16) {
        info.masks[0] = 0x7C00;
        info.masks[1] = 0x03E0;
        info.masks[2] = 0x001F;
    } else if (info.bitCount == 32) {
        info.masks[0] = 0x00FF0000;
        info.masks[1] = 0x0000FF00;
        info.masks[2] = 0x000000FF;
        info.masks[3] = 0xFF000000;
    }

    if (info.bitCount <= 8) {
        const std::uint32_t full = 1u << info.bitCount;
        const std::uint32_t count = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
        info.colors = readColorTable(reader, static_cast<int>(count), triples, usage, palette);
    } else if (colorsUsed != 0 && colorsUsed <= 256) {
        // A table beside true-colour rows only tells a palette device what to use: skip it.
        reader.skip(colorsUsed * (usage == DibColors::PaletteIndices ? 2u : triples ? 3u : 4u));
    }
    info.headerBytes = reader.position();
    const std::optional<std::uint64_t> rowBytes = SizeMath::DibRowBytes(info.width, info.bitCount);
    if (!rowBytes)
        throw ByteRangeError();
    info.rowBytes = *rowBytes;
    return info;
}

namespace
{

// Run-length rows: runs of one index (or, in 4 bits, of two alternating ones), absolute stretches,
// and escapes for the end of a row, the end of the picture and a jump. Pixels the data never
// reaches stay transparent, so that what lay beneath shows, as on a real device.
QImage decodeRunLength(const DibInfo &info, ByteReader rows)
{
    // Escapes can skip whole rows in two bytes, yet a picture of millions of pixels from a few
    // bytes is an attack, not a drawing.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
    if (pixels > 2048 * static_cast<std::uint64_t>(rows.size()) + (1u << 20))
        throw ByteRangeError();
    QImage image(info.width, info.height, QImage::Format_ARGB32);
    if (image.isNull())
        throw ByteRangeError();
    image.fill(Qt::transparent);
    const std::size_t colorCount = info.colors.size();
    auto put = [&](int x, int row, unsigned index) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(info.height - 1 - row));
        line[x] = index < colorCount ? info.colors[index] : qRgb(0, 0, 0);
    };
    // Runs past a row are cut there and the data may stop anywhere, as a device draws them.
    TDibRleRules rules;
    rules.dataMayEndEarly = true;
    rules.forgivenOverruns = std::numeric_limits<int>::max();
    if (WalkDibRle(rows, info.width, info.height, info.compression == DibCompression::Rle4, rules,
                   put) != TDibRleEnd::Complete)
        throw ByteRangeError();
    return image;
}

} // namespace

QImage DecodeDibRows(const DibInfo &info, ByteReader rows, bool keepAlpha)
{
    if (info.width <= 0)
        return {};
    if (info.compression == DibCompression::Rle8 || info.compression == DibCompression::Rle4)
        return decodeRunLength(info, rows);
    const std::optional<std::uint64_t> bytes = SizeMath::ImageBytes(info.rowBytes, info.height);
    if (!bytes || *bytes > rows.size())
        throw ByteRangeError();

    QImage image(info.width, info.height, QImage::Format_ARGB32);
    if (image.isNull())
        throw ByteRangeError();
    const TDibChannel red(info.masks[0]), green(info.masks[1]), blue(info.masks[2]),
        alpha(keepAlpha ? info.masks[3] : 0);
    const std::size_t rowBytes = static_cast<std::size_t>(info.rowBytes);
    const int colorCount = static_cast<int>(info.colors.size());

    for (int row = 0; row < info.height; ++row) {
        const std::uint8_t *source = rows.data() + rowBytes * static_cast<std::size_t>(row);
        const int y = info.topDown ? row : info.height - 1 - row;
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < info.width; ++x) {
            switch (info.bitCount) {
            case 1:
            case 4:
            case 8: {
                const int index = static_cast<int>(DibIndex(source, x, info.bitCount));
                target[x] = index < colorCount ? info.colors[static_cast<std::size_t>(index)]
                                               : qRgb(0, 0, 0);
                break;
            }
            case 24:
                target[x] = qRgb(source[x * 3 + 2], source[x * 3 + 1], source[x * 3]);
                break;
            case 16:
            case 32: {
                std::uint32_t pixel;
                if (info.bitCount == 16) {
                    pixel = static_cast<std::uint32_t>(source[x * 2] | (source[x * 2 + 1] << 8));
                } else {
                    const std::uint8_t *p = source + x * 4;
                    pixel = static_cast<std::uint32_t>(p[0]) |
                            (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) |
                            (static_cast<std::uint32_t>(p[3]) << 24);
                }
                const int a = alpha.mask != 0 ? alpha.Scale(pixel) : 255;
                target[x] = qRgba(red.Scale(pixel), green.Scale(pixel), blue.Scale(pixel), a);
                break;
            }
            }
        }
    }
    return image;
}

QImage DecodePackedDib(ByteReader packed, DibColors usage, const std::vector<QRgb> &palette)
{
    const DibInfo info = ReadDibInfo(packed, usage, palette);
    if (info.width <= 0)
        return {};
    return DecodeDibRows(info, packed.at(info.headerBytes, packed.size() - info.headerBytes),
                         false);
}
