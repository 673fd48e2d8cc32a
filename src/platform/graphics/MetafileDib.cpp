#include "platform/graphics/MetafileDib.h"

#include <algorithm>
#include <bit>

#include "platform/graphics/SizeMath.h"

namespace
{

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// One channel of a bit-field pixel, widened to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t m) : mask(m)
    {
        if (m != 0) {
            shift = std::countr_zero(m);
            bits = std::popcount(m >> shift);
            if (bits > 8) { // keep the top 8 bits of a wide channel
                shift += bits - 8;
                bits = 8;
            }
        }
    }
    int value(std::uint32_t pixel) const
    {
        if (mask == 0)
            return 0;
        const std::uint32_t raw = (pixel >> shift) & ((1u << bits) - 1);
        if (bits == 8)
            return static_cast<int>(raw);
        return static_cast<int>((raw * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
    }
};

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
    DibInfo info;
    const std::uint32_t headerSize = reader.u32();
    std::uint32_t colorsUsed = 0;
    bool triples = false;
    if (headerSize == 12) {
        info.width = reader.u16();
        info.height = reader.i16();
        reader.u16(); // planes
        info.bitCount = reader.u16();
        triples = true;
    } else if (headerSize >= 40 && headerSize <= reader.size()) {
        info.width = reader.i32();
        const std::int32_t height = reader.i32();
        reader.u16();
        info.bitCount = reader.u16();
        info.compression = reader.u32();
        reader.u32(); // image size
        reader.i32();
        reader.i32();
        colorsUsed = reader.u32();
        reader.u32(); // important colours
        if (height == INT32_MIN)
            throw ByteRangeError();
        info.topDown = height < 0;
        info.height = height < 0 ? -height : height;
        if (headerSize >= 52) {
            for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i)
                info.masks[i] = reader.u32();
        }
        reader.seek(headerSize);
    } else {
        throw ByteRangeError();
    }
    info.height /= rowsInHeader;
    if (info.width <= 0 || info.height <= 0 ||
        !SizeMath::WithinPictureLimits(info.width, info.height))
        throw ByteRangeError();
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

    if (info.compression == BI_BITFIELDS || info.compression == BI_ALPHABITFIELDS) {
        if (info.bitCount != 16 && info.bitCount != 32)
            throw ByteRangeError();
        if (headerSize == 40) {
            const int count = info.compression == BI_ALPHABITFIELDS ? 4 : 3;
            for (int i = 0; i < count; ++i)
                info.masks[i] = reader.u32();
        }
    } else if ((info.compression == BI_RLE8 && info.bitCount == 8) ||
               (info.compression == BI_RLE4 && info.bitCount == 4)) {
        if (info.topDown)
            throw ByteRangeError(); // run-length pictures are stored bottom-up only
    } else if (info.compression != BI_RGB) {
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
    const bool four = info.compression == BI_RLE4;
    const int colorCount = static_cast<int>(info.colors.size());
    int x = 0;
    int row = 0;
    auto put = [&](int index) {
        if (x >= info.width)
            return;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(info.height - 1 - row));
        line[x++] =
            index < colorCount ? info.colors[static_cast<std::size_t>(index)] : qRgb(0, 0, 0);
    };
    while (row < info.height && rows.remaining() >= 2) {
        const int count = rows.u8();
        const int value = rows.u8();
        if (count > 0) {
            for (int i = 0; i < count && x < info.width; ++i)
                put(four ? (i % 2 ? value & 0x0F : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            x = std::min(x + rows.u8(), info.width);
            row += rows.u8(); // the loop ends once it passes the top row
        } else {
            const int bytes = four ? (value + 1) / 2 : value;
            ByteReader stretch = rows.sub(static_cast<std::size_t>(bytes));
            for (int i = 0; i < value; ++i) {
                const int byte = stretch.data()[four ? i / 2 : i];
                put(four ? (i % 2 ? byte & 0x0F : byte >> 4) : byte);
            }
            if (bytes % 2)
                rows.skip(1);
        }
    }
    return image;
}

} // namespace

QImage DecodeDibRows(const DibInfo &info, ByteReader rows, bool keepAlpha)
{
    if (info.width <= 0)
        return {};
    if (info.compression == BI_RLE8 || info.compression == BI_RLE4)
        return decodeRunLength(info, rows);
    const std::optional<std::uint64_t> bytes = SizeMath::ImageBytes(info.rowBytes, info.height);
    if (!bytes || *bytes > rows.size())
        throw ByteRangeError();

    QImage image(info.width, info.height, QImage::Format_ARGB32);
    if (image.isNull())
        throw ByteRangeError();
    const Channel red(info.masks[0]), green(info.masks[1]), blue(info.masks[2]),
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
                const int bitPos = x * info.bitCount;
                const int shift = 8 - info.bitCount - bitPos % 8;
                const int index = (source[bitPos / 8] >> shift) & ((1 << info.bitCount) - 1);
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
                const int a = alpha.mask != 0 ? alpha.value(pixel) : 255;
                target[x] = qRgba(red.value(pixel), green.value(pixel), blue.value(pixel), a);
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
