#include "platform/graphics/BmpReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/SizeMath.h"

namespace
{

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5,
                        kAlphaBitFields = 6;

[[noreturn]] void Fail(const char *message)
{
    throw EInvalidGraphic(QString::fromUtf8(message));
}

[[noreturn]] void Truncated()
{
    Fail("BMP ファイルが途中で切れています");
}

// Little-endian reads inside [data, data + size); anything outside is a truncated file.
class Bytes
{
  public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size), fileSize_(size) {}
    // The first size bytes of a file of fileSize bytes.
    Bytes(const std::uint8_t *data, std::size_t size, std::uint64_t fileSize)
        : data_(data), size_(size), fileSize_(fileSize)
    {
    }
    std::size_t size() const { return size_; }
    std::uint64_t fileSize() const { return fileSize_; }
    const std::uint8_t *at(std::size_t offset, std::size_t count) const
    {
        if (offset > size_ || count > size_ - offset)
            Truncated();
        return data_ + offset;
    }
    std::uint16_t u16(std::size_t offset) const
    {
        const std::uint8_t *p = at(offset, 2);
        return std::uint16_t(p[0] | p[1] << 8);
    }
    std::uint32_t u32(std::size_t offset) const
    {
        const std::uint8_t *p = at(offset, 4);
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }
    std::int32_t i32(std::size_t offset) const { return std::int32_t(u32(offset)); }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::uint64_t fileSize_;
};

struct DibHeader {
    std::uint32_t headerSize = 0;
    bool core = false;
    bool os2v2 = false;
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, always positive
    bool topDown = false;
    int planes = 1;
    int bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t sizeImage = 0;
    std::uint32_t colorsUsed = 0;
    std::int32_t xDensity = 0;
    std::int32_t yDensity = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    std::size_t tableStart = 0;
};

bool IsWindowsHeaderSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

DibHeader ReadHeader(const Bytes &bytes, std::size_t start)
{
    DibHeader header;
    header.headerSize = bytes.u32(start);
    std::uint32_t size = header.headerSize;
    // The Windows headers have fixed sizes; an OS/2 2.x header may stop after any field.
    if (size < 12 || (size > 12 && size < 16) || (size > 64 && !IsWindowsHeaderSize(size)))
        Fail("BMP ファイルのヘッダーが壊れています");
    bytes.at(start, size);
    if (size == 12) {
        header.core = true;
        header.width = bytes.u16(start + 4);
        header.height = bytes.u16(start + 6);
        header.planes = bytes.u16(start + 8);
        header.bits = bytes.u16(start + 10);
    } else {
        header.os2v2 = !IsWindowsHeaderSize(size) && size <= 64;
        header.width = bytes.i32(start + 4);
        std::int32_t height = bytes.i32(start + 8);
        if (height == INT32_MIN)
            Fail("BMP ファイルの画像の大きさが不正です");
        header.topDown = height < 0;
        header.height = height < 0 ? -std::int64_t(height) : height;
        header.planes = bytes.u16(start + 12);
        header.bits = bytes.u16(start + 14);
        if (size >= 20)
            header.compression = bytes.u32(start + 16);
        if (size >= 24)
            header.sizeImage = bytes.u32(start + 20);
        if (size >= 32) {
            header.xDensity = bytes.i32(start + 24);
            header.yDensity = bytes.i32(start + 28);
        }
        if (size >= 36)
            header.colorsUsed = bytes.u32(start + 32);
    }
    header.tableStart = start + size;
    if (header.os2v2 && (header.compression == 3 || header.compression == 4))
        Fail("この BMP ファイルの圧縮形式には対応していません");
    bool bitFields = header.compression == kBitFields || header.compression == kAlphaBitFields;
    if (bitFields) {
        if (size >= 52) {
            for (int i = 0; i < 3; ++i)
                header.masks[i] = bytes.u32(start + 40 + 4 * std::size_t(i));
        } else {
            for (int i = 0; i < 3; ++i)
                header.masks[i] = bytes.u32(header.tableStart + 4 * std::size_t(i));
            header.tableStart += header.compression == kAlphaBitFields ? 16 : 12;
        }
    }
    return header;
}

// A million pixels per metre is 25 400 dpi: no device makes or shows such pictures, so a larger
// density is a damaged header.
constexpr std::int64_t kMaxDensity = 1000000;

void CheckHeader(const DibHeader &header, std::size_t fileSize)
{
    if (header.planes != 1)
        Fail("BMP ファイルのヘッダーが壊れています");
    if (std::abs(std::int64_t(header.xDensity)) > kMaxDensity ||
        std::abs(std::int64_t(header.yDensity)) > kMaxDensity)
        Fail("BMP ファイルの解像度が不正です");
    if (header.sizeImage > fileSize)
        Fail("BMP ファイルの画像データの大きさが不正です");
    if (header.width <= 0 || header.height <= 0 ||
        !SizeMath::WithinPictureLimits(header.width, header.height))
        Fail("BMP ファイルの画像の大きさが不正です");
    if (header.compression == kJpeg || header.compression == kPng)
        Fail("JPEG や PNG を埋め込んだ BMP ファイルには対応していません");
    switch (header.bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        Fail("この BMP ファイルのビット数には対応していません");
    }
    switch (header.compression) {
    case kRgb:
        break;
    case kRle8:
    case kRle4:
        if (header.bits != (header.compression == kRle8 ? 8 : 4))
            Fail("BMP ファイルのヘッダーが壊れています");
        if (header.topDown)
            Fail("上から下に並んだ RLE 圧縮の BMP ファイルは不正です");
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (header.bits != 16 && header.bits != 32)
            Fail("BMP ファイルのヘッダーが壊れています");
        break;
    case kJpeg:
    case kPng:
        Fail("JPEG や PNG を埋め込んだ BMP ファイルには対応していません");
    default:
        Fail("この BMP ファイルの圧縮形式には対応していません");
    }
}

struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0;
};

Channel ChannelOf(std::uint32_t mask, int bits)
{
    Channel channel;
    if (mask == 0 || (bits == 16 && (mask >> 16) != 0))
        Fail("BMP ファイルのビットフィールドが不正です");
    channel.mask = mask;
    channel.shift = std::countr_zero(mask);
    std::uint32_t value = mask >> channel.shift;
    if ((value & (value + 1)) != 0) // the bits of a mask must be contiguous
        Fail("BMP ファイルのビットフィールドが不正です");
    channel.max = value;
    return channel;
}

std::uint8_t Scale(const Channel &channel, std::uint32_t pixel)
{
    if (channel.max == 0)
        return 0;
    std::uint64_t value = (pixel & channel.mask) >> channel.shift;
    return std::uint8_t((value * 255 + channel.max / 2) / channel.max);
}

void CheckMasks(const DibHeader &header)
{
    std::uint32_t seen = 0;
    for (std::uint32_t mask : header.masks) {
        ChannelOf(mask, header.bits);
        if (seen & mask)
            Fail("BMP ファイルのビットフィールドが不正です");
        seen |= mask;
    }
}

// Every pixel must name an entry of the colour table.
void CheckIndices(const TBitmap &bitmap, std::size_t entries)
{
    int bits = bitmap.BitCount();
    if (entries >= (std::size_t(1) << bits))
        return;
    bool valid[256] = {};
    for (std::size_t i = 0; i < entries; ++i)
        valid[i] = true;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t *row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            unsigned index = bits == 8   ? row[x]
                             : bits == 4 ? (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15
                                         : (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (!valid[index])
                Fail("BMP ファイルにカラーテーブルにない色があります");
        }
    }
}

std::vector<QRgb> ReadColorTable(const Bytes &bytes, const DibHeader &header,
                                 std::optional<std::size_t> pixelOffset)
{
    std::vector<QRgb> table;
    std::size_t declaredBytes = std::size_t(header.colorsUsed) * (header.core ? 3 : 4);
    if (header.colorsUsed > (1u << 24) || header.tableStart > bytes.fileSize() ||
        declaredBytes > bytes.fileSize() - header.tableStart)
        Fail("BMP ファイルのカラーテーブルが壊れています");
    if (header.bits > 8)
        return table;
    std::size_t capacity = std::size_t(1) << header.bits;
    std::size_t count =
        header.colorsUsed == 0 ? capacity : std::min<std::size_t>(header.colorsUsed, capacity);
    std::size_t entryBytes = header.core ? 3 : 4;
    // A table that the pixel offset cuts short holds only the entries before it.
    if (pixelOffset && *pixelOffset >= header.tableStart &&
        *pixelOffset < header.tableStart + count * entryBytes)
        count = (*pixelOffset - header.tableStart) / entryBytes;
    if (header.tableStart > bytes.fileSize() ||
        count * entryBytes > bytes.fileSize() - header.tableStart)
        Fail("BMP ファイルのカラーテーブルが壊れています");
    const std::uint8_t *entry = bytes.at(header.tableStart, count * entryBytes);
    table.reserve(count);
    for (std::size_t i = 0; i < count; ++i, entry += entryBytes)
        table.push_back(qRgb(entry[2], entry[1], entry[0]));
    return table;
}

std::size_t TableEnd(const DibHeader &header)
{
    std::size_t entryBytes = header.core ? 3 : 4;
    std::size_t count = header.colorsUsed;
    if (header.bits <= 8) {
        std::size_t capacity = std::size_t(1) << header.bits;
        count = count == 0 ? capacity : std::min(count, capacity);
    }
    return header.tableStart + count * entryBytes;
}

TPixelFormat TargetFormat(const DibHeader &header, bool &is555, bool &direct)
{
    is555 = false;
    direct = true;
    switch (header.bits) {
    case 1:
        return TPixelFormat::pf1bit;
    case 2:
        direct = false;
        return TPixelFormat::pf4bit;
    case 4:
        return TPixelFormat::pf4bit;
    case 8:
        return TPixelFormat::pf8bit;
    case 24:
        return TPixelFormat::pf24bit;
    case 16: {
        bool bitFields = header.compression == kBitFields || header.compression == kAlphaBitFields;
        const std::uint32_t *m = header.masks;
        if (!bitFields || (m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F)) {
            is555 = true;
            return TPixelFormat::pf16bit;
        }
        if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F)
            return TPixelFormat::pf16bit;
        direct = false;
        return TPixelFormat::pf32bit;
    }
    default: {
        bool bitFields = header.compression == kBitFields || header.compression == kAlphaBitFields;
        const std::uint32_t *m = header.masks;
        direct = !bitFields || (m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF);
        return TPixelFormat::pf32bit;
    }
    }
}

void ReadUncompressed(const Bytes &bytes, const DibHeader &header, std::size_t offset,
                      TBitmap &result)
{
    std::uint64_t fileRowBytes = SizeMath::CheckedDibRowBytes(header.width, header.bits);
    // The last row may lack its padding; everything else must be there.
    std::uint64_t lastRowBytes = (std::uint64_t(header.width) * std::uint64_t(header.bits) + 7) / 8;
    std::uint64_t needed =
        SizeMath::CheckedImageBytes(fileRowBytes, header.height - 1) + lastRowBytes;
    if (offset > bytes.size() || needed > bytes.size() - offset)
        Truncated();
    bool is555 = false;
    bool direct = true;
    TPixelFormat format = TargetFormat(header, is555, direct);
    int width = int(header.width);
    int height = int(header.height);
    result.Allocate(width, height, format, is555);
    const std::uint8_t *rows = bytes.at(offset, std::size_t(needed));
    Channel channels[3];
    if (!direct && header.bits >= 16)
        for (int i = 0; i < 3; ++i)
            channels[i] = ChannelOf(header.masks[i], header.bits);
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const std::uint8_t *from = rows + std::size_t(fileRow) * fileRowBytes;
        std::size_t available =
            fileRow == height - 1 ? std::size_t(lastRowBytes) : std::size_t(fileRowBytes);
        std::uint8_t *to = result.ScanLine(header.topDown ? fileRow : height - 1 - fileRow);
        if (direct) {
            std::memcpy(to, from, std::min(available, result.RowBytes()));
            if (available < result.RowBytes())
                std::memset(to + available, 0, result.RowBytes() - available);
        } else if (header.bits == 2) {
            std::memset(to, 0, result.RowBytes());
            for (int x = 0; x < width; ++x) {
                unsigned index = (from[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                to[x >> 1] = std::uint8_t(to[x >> 1] | (x & 1 ? index : index << 4));
            }
        } else {
            int pixelBytes = header.bits / 8;
            for (int x = 0; x < width; ++x) {
                const std::uint8_t *p = from + std::size_t(x) * std::size_t(pixelBytes);
                std::uint32_t pixel =
                    pixelBytes == 2 ? std::uint32_t(p[0] | p[1] << 8)
                                    : std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                          std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
                to[4 * x] = Scale(channels[2], pixel);
                to[4 * x + 1] = Scale(channels[1], pixel);
                to[4 * x + 2] = Scale(channels[0], pixel);
                to[4 * x + 3] = 0;
            }
        }
    }
}

void ReadRle(const Bytes &bytes, const DibHeader &header, std::size_t offset, TBitmap &result)
{
    if (offset > bytes.size())
        Truncated();
    std::size_t end = bytes.size();
    std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height);
    // An RLE run codes at most 255 pixels in 2 bytes; a picture far larger than its data could
    // code is refused before anything is allocated.
    if (pixels > std::uint64_t(end - offset) * 512 + (std::uint64_t(1) << 22))
        Fail("BMP ファイルの画像の大きさが不正です");
    bool rle4 = header.compression == kRle4;
    int width = int(header.width);
    int height = int(header.height);
    result.Allocate(width, height, rle4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit);
    for (int y = 0; y < height; ++y)
        std::memset(result.ScanLine(y), 0, result.RowBytes());
    auto put = [&](int x, int y, unsigned index) {
        std::uint8_t *row = result.ScanLine(height - 1 - y);
        if (rle4)
            row[x >> 1] = std::uint8_t(x & 1 ? (row[x >> 1] & 0xF0) | index
                                             : (row[x >> 1] & 0x0F) | index << 4);
        else
            row[x] = std::uint8_t(index);
    };
    auto badRle = [] { Fail("BMP ファイルの RLE データが壊れています"); };
    const std::uint8_t *data = bytes.at(offset, end - offset);
    std::size_t size = end - offset;
    std::size_t pos = 0;
    int x = 0;
    int y = 0;
    for (;;) {
        if (size - pos < 2) {
            if (y >= height)
                break; // every row is there; only the end mark is missing
            Truncated();
        }
        unsigned count = data[pos];
        unsigned value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            if (y >= height || x + int(count) > width)
                badRle();
            for (unsigned i = 0; i < count; ++i, ++x)
                put(x, y, rle4 ? (i & 1 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            if (++y > height)
                badRle();
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (size - pos < 2)
                Truncated();
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
            if (x > width || y > height)
                badRle();
        } else {
            std::size_t dataBytes = rle4 ? (value + 1) / 2 : value;
            std::size_t paddedBytes = (dataBytes + 1) & ~std::size_t(1);
            if (y >= height || x + int(value) > width)
                badRle();
            if (size - pos < dataBytes)
                Truncated();
            for (unsigned i = 0; i < value; ++i, ++x) {
                unsigned byte = data[pos + (rle4 ? i / 2 : i)];
                put(x, y, rle4 ? (i & 1 ? byte & 15 : byte >> 4) : byte);
            }
            pos += std::min(paddedBytes, size - pos);
        }
    }
}

struct DibPlan {
    DibHeader header;
    std::vector<QRgb> table;
    std::size_t rows = 0; // where the rows begin
};

// Reads and checks the headers and the colour table of the DIB whose information header starts
// at headerStart. pixelOffset is the file header's offset of the rows (from the start of data),
// or none for a packed DIB.
DibPlan PlanDib(const Bytes &bytes, std::size_t headerStart, std::optional<std::size_t> pixelOffset)
{
    DibPlan plan;
    DibHeader &header = plan.header;
    header = ReadHeader(bytes, headerStart);
    CheckHeader(header, bytes.fileSize());
    if (header.compression == kBitFields || header.compression == kAlphaBitFields)
        CheckMasks(header);
    plan.table = ReadColorTable(bytes, header, pixelOffset);
    plan.rows = TableEnd(header);
    if (pixelOffset) {
        if (*pixelOffset >= bytes.fileSize())
            Fail("BMP ファイルの画素データの位置が不正です");
        // An offset that points into the headers is wrong; the rows then follow the table.
        if (*pixelOffset >= header.tableStart)
            plan.rows = *pixelOffset;
    }
    return plan;
}

void ReadDib(const Bytes &bytes, std::size_t headerStart, std::optional<std::size_t> pixelOffset,
             TBitmap &result)
{
    DibPlan plan = PlanDib(bytes, headerStart, pixelOffset);
    const DibHeader &header = plan.header;
    TBitmap decoded;
    if (header.compression == kRle8 || header.compression == kRle4)
        ReadRle(bytes, header, plan.rows, decoded);
    else
        ReadUncompressed(bytes, header, plan.rows, decoded);
    if (header.bits <= 8) {
        CheckIndices(decoded, plan.table.size());
        decoded.SetPalette(std::move(plan.table));
    }
    decoded.MoveTo(result);
}

// Checks the file header (or the OS/2 bitmap array around it); returns the offset of the rows
// and sets where the information header starts.
std::size_t ReadFileHeader(const Bytes &bytes, std::size_t &headerStart)
{
    if (bytes.size() < 2)
        Fail("BMP ファイルではありません");
    const std::uint8_t *magic = bytes.at(0, 2);
    std::size_t fileHeader = 0;
    // An OS/2 bitmap array: the first picture's file header follows the array's header.
    if (magic[0] == 'B' && magic[1] == 'A' && bytes.size() >= 16 && bytes.at(14, 2)[0] == 'B' &&
        bytes.at(14, 2)[1] == 'M')
        fileHeader = 14;
    else if (magic[0] != 'B' || magic[1] != 'M')
        Fail("BMP ファイルではありません");
    // Writers disagree about the file size field, but one that claims more than twice the
    // bytes there are belongs to a damaged file.
    if (bytes.u32(fileHeader + 2) / 2 > bytes.fileSize())
        Fail("BMP ファイルのヘッダーが壊れています");
    headerStart = fileHeader + 14;
    return bytes.u32(fileHeader + 10);
}

} // namespace

void ReadBmpFile(const std::uint8_t *data, std::size_t size, TBitmap &result)
{
    Bytes bytes(data, size);
    std::size_t headerStart = 0;
    std::size_t pixelOffset = ReadFileHeader(bytes, headerStart);
    ReadDib(bytes, headerStart, pixelOffset, result);
}

std::optional<BmpDirectRows> PlanDirectBmpRows(const std::uint8_t *prefix, std::size_t prefixSize,
                                               std::uint64_t fileSize)
{
    Bytes bytes(prefix, prefixSize, fileSize);
    std::size_t headerStart = 0;
    std::size_t pixelOffset = ReadFileHeader(bytes, headerStart);
    DibPlan plan = PlanDib(bytes, headerStart, pixelOffset);
    const DibHeader &header = plan.header;
    if (header.compression == kRle8 || header.compression == kRle4)
        return std::nullopt;
    BmpDirectRows rows;
    bool direct = true;
    rows.format = TargetFormat(header, rows.is555, direct);
    if (!direct)
        return std::nullopt;
    rows.width = int(header.width);
    rows.height = int(header.height);
    rows.topDown = header.topDown;
    rows.offset = plan.rows;
    rows.fileRowBytes = SizeMath::CheckedDibRowBytes(header.width, header.bits);
    rows.lastRowBytes = (std::uint64_t(header.width) * std::uint64_t(header.bits) + 7) / 8;
    std::uint64_t needed =
        SizeMath::CheckedImageBytes(rows.fileRowBytes, header.height - 1) + rows.lastRowBytes;
    if (rows.offset > fileSize || needed > fileSize - rows.offset)
        Truncated();
    if (header.bits <= 8)
        rows.palette = std::move(plan.table);
    return rows;
}

void CheckPaletteIndices(const TBitmap &bitmap, std::size_t entries)
{
    CheckIndices(bitmap, entries);
}

void ReadPackedDib(const std::uint8_t *data, std::size_t size, TBitmap &result)
{
    ReadDib(Bytes(data, size), 0, std::nullopt, result);
}

void ReadDibFile(const std::uint8_t *data, std::size_t size, TBitmap &result)
{
    if (size >= 2 && ((data[0] == 'B' && data[1] == 'M') || (data[0] == 'B' && data[1] == 'A')))
        ReadBmpFile(data, size, result);
    else
        ReadPackedDib(data, size, result);
}
