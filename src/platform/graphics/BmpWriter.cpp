#include "platform/graphics/BmpWriter.h"

#include <vector>

#include "platform/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace
{

void Put16(std::vector<std::uint8_t> &out, unsigned value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void Put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

// The entries of the colour table: the palette, or every entry of the depth (black past the
// palette's end, as the bitmap shows those pixels) when a row uses an index the palette lacks,
// so that no reader finds a pixel without a colour.
std::uint32_t TableEntries(const TBitmap &bitmap)
{
    if (bitmap.BitCount() > 8)
        return 0;
    const int bits = bitmap.BitCount();
    const std::uint32_t capacity = std::uint32_t(1) << bits;
    const std::uint32_t entries = std::uint32_t(bitmap.Palette().size());
    if (entries >= capacity)
        return capacity;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t *row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const unsigned index = bits == 8   ? row[x]
                                   : bits == 4 ? (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15
                                               : (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (index >= entries)
                return capacity;
        }
    }
    return entries;
}

bool UsesMasks(const TBitmap &bitmap)
{
    return bitmap.PixelFormat() == TPixelFormat::pf16bit && !bitmap.Is555();
}

// Information header, masks and colour table.
std::vector<std::uint8_t> InfoBlock(const TBitmap &bitmap)
{
    std::vector<std::uint8_t> info;
    const std::vector<QRgb> &palette = bitmap.Palette();
    const std::uint32_t colors = TableEntries(bitmap);
    Put32(info, 40);
    Put32(info, std::uint32_t(bitmap.Width()));
    Put32(info, std::uint32_t(bitmap.Height()));
    Put16(info, 1);
    Put16(info, unsigned(bitmap.BitCount()));
    Put32(info, UsesMasks(bitmap) ? 3 : 0);
    Put32(info, std::uint32_t(bitmap.RowBytes() * std::size_t(bitmap.Height())));
    Put32(info, 0);
    Put32(info, 0);
    Put32(info, colors);
    Put32(info, 0);
    if (UsesMasks(bitmap)) {
        Put32(info, 0xF800);
        Put32(info, 0x07E0);
        Put32(info, 0x001F);
    }
    for (std::uint32_t i = 0; i < colors; ++i) {
        const QRgb entry = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        info.push_back(std::uint8_t(qBlue(entry)));
        info.push_back(std::uint8_t(qGreen(entry)));
        info.push_back(std::uint8_t(qRed(entry)));
        info.push_back(0);
    }
    return info;
}

void WriteRows(const TBitmap &bitmap, TStream &stream)
{
    std::vector<TStream::Block> rows;
    rows.reserve(std::size_t(bitmap.Height()));
    for (int y = bitmap.Height() - 1; y >= 0; --y)
        rows.push_back({bitmap.ScanLine(y), bitmap.RowBytes()});
    stream.WriteBlocks(rows.data(), rows.size());
}

} // namespace

void WriteBmpFile(const TBitmap &bitmap, TStream &stream)
{
    std::vector<std::uint8_t> info = InfoBlock(bitmap);
    std::uint64_t rowsBytes = std::uint64_t(bitmap.RowBytes()) * std::uint64_t(bitmap.Height());
    // The headers count bytes in 32 bits.
    if (14 + info.size() + rowsBytes > 0xFFFFFFFFu)
        throw EInvalidGraphic(QStringLiteral("画像が大きすぎて BMP ファイルに書けません"));
    std::vector<std::uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    Put32(header, std::uint32_t(14 + info.size() + rowsBytes));
    Put32(header, 0);
    Put32(header, std::uint32_t(14 + info.size()));
    stream.WriteBuffer(header.data(), header.size());
    stream.WriteBuffer(info.data(), info.size());
    WriteRows(bitmap, stream);
}

QByteArray PackedDib(const TBitmap &bitmap)
{
    TMemoryStream stream;
    std::vector<std::uint8_t> info = InfoBlock(bitmap);
    stream.WriteBuffer(info.data(), info.size());
    WriteRows(bitmap, stream);
    return QByteArray(reinterpret_cast<const char *>(stream.Memory()), qsizetype(stream.Size()));
}
