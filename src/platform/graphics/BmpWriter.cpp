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

bool UsesMasks(const TBitmap &bitmap)
{
    return bitmap.PixelFormat() == TPixelFormat::pf16bit && !bitmap.Is555();
}

// Information header, masks and colour table.
std::vector<std::uint8_t> InfoBlock(const TBitmap &bitmap)
{
    std::vector<std::uint8_t> info;
    const std::vector<QRgb> &palette = bitmap.Palette();
    bool indexed = bitmap.BitCount() <= 8;
    std::uint32_t colors = indexed ? std::uint32_t(palette.size()) : 0;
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
        info.push_back(std::uint8_t(qBlue(palette[i])));
        info.push_back(std::uint8_t(qGreen(palette[i])));
        info.push_back(std::uint8_t(qRed(palette[i])));
        info.push_back(0);
    }
    return info;
}

void WriteRows(const TBitmap &bitmap, TStream &stream)
{
    for (int y = bitmap.Height() - 1; y >= 0; --y)
        stream.WriteBuffer(bitmap.ScanLine(y), bitmap.RowBytes());
}

} // namespace

void WriteBmpFile(const TBitmap &bitmap, TStream &stream)
{
    std::vector<std::uint8_t> info = InfoBlock(bitmap);
    std::uint64_t rowsBytes = std::uint64_t(bitmap.RowBytes()) * std::uint64_t(bitmap.Height());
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
