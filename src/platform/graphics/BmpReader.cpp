#include "platform/graphics/BmpReader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Dib.h"
#include "platform/graphics/SizeMath.h"

namespace
{

[[noreturn]] void Fail(const char *message)
{
    throw EInvalidGraphic(QString::fromUtf8(message));
}

[[noreturn]] void Truncated()
{
    Fail("BMP ファイルが途中で切れています");
}

// The bytes of a BMP file or DIB: all of them, or the first ones of a file of fileSize bytes.
// Reads past the bytes raise ByteRangeError, which the entry points report as a truncated file.
class Bytes
{
  public:
    Bytes(const std::uint8_t *data, std::size_t size) : reader_(data, size), fileSize_(size) {}
    Bytes(const std::uint8_t *data, std::size_t size, std::uint64_t fileSize)
        : reader_(data, size), fileSize_(fileSize)
    {
    }
    const ByteReader &reader() const { return reader_; }
    std::size_t size() const { return reader_.size(); }
    std::uint64_t fileSize() const { return fileSize_; }
    const std::uint8_t *at(std::size_t offset, std::size_t count) const
    {
        return reader_.bytesAt(offset, count);
    }
    std::uint32_t u32(std::size_t offset) const { return reader_.u32At(offset); }

  private:
    ByteReader reader_;
    std::uint64_t fileSize_;
};

// Runs a read, a read past the bytes being a truncated file.
template <class Read> auto Guarded(Read &&read)
{
    try {
        return read();
    } catch (const ByteRangeError &) {
        Truncated();
    }
}

// A million pixels per metre is 25 400 dpi: no device makes or shows such pictures, so a larger
// density is a damaged header.
constexpr std::int64_t kMaxDensity = 1000000;

void CheckHeader(const TDibHeader &header, std::size_t fileSize)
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
    if (header.compression == DibCompression::Jpeg || header.compression == DibCompression::Png)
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
    case DibCompression::Rgb:
        break;
    case DibCompression::Rle8:
    case DibCompression::Rle4:
        if (header.bits != (header.compression == DibCompression::Rle8 ? 8 : 4))
            Fail("BMP ファイルのヘッダーが壊れています");
        if (header.topDown)
            Fail("上から下に並んだ RLE 圧縮の BMP ファイルは不正です");
        break;
    case DibCompression::BitFields:
    case DibCompression::AlphaBitFields:
        if (header.bits != 16 && header.bits != 32)
            Fail("BMP ファイルのヘッダーが壊れています");
        break;
    case DibCompression::Jpeg:
    case DibCompression::Png:
        Fail("JPEG や PNG を埋め込んだ BMP ファイルには対応していません");
    default:
        Fail("この BMP ファイルの圧縮形式には対応していません");
    }
}

// The red, green and blue masks must each be contiguous, inside the pixel and apart.
void CheckMasks(const TDibHeader &header)
{
    std::uint32_t seen = 0;
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t mask = header.masks[i];
        if (!TDibChannel(mask).Contiguous() || (header.bits == 16 && (mask >> 16) != 0) ||
            (seen & mask))
            Fail("BMP ファイルのビットフィールドが不正です");
        seen |= mask;
    }
}

// The alpha mask of a bit-field picture, when it is one that can be used: contiguous, inside the
// pixel and apart from the colours. Other pictures have no alpha: the fourth byte of a plain
// 32-bit pixel is unused.
std::uint32_t AlphaMask(const TDibHeader &header)
{
    const std::uint32_t alpha = header.masks[3];
    if (!header.BitFields() || alpha == 0 || !TDibChannel(alpha).Contiguous() ||
        (header.bits == 16 && (alpha >> 16) != 0) ||
        (alpha & (header.masks[0] | header.masks[1] | header.masks[2])))
        return 0;
    return alpha;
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
            if (!valid[DibIndex(row, x, bits)])
                Fail("BMP ファイルにカラーテーブルにない色があります");
        }
    }
}

std::vector<QRgb> ReadColorTable(const Bytes &bytes, const TDibHeader &header,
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

std::size_t TableEnd(const TDibHeader &header)
{
    std::size_t entryBytes = header.core ? 3 : 4;
    std::size_t count = header.colorsUsed;
    if (header.bits <= 8) {
        std::size_t capacity = std::size_t(1) << header.bits;
        count = count == 0 ? capacity : std::min(count, capacity);
    }
    return header.tableStart + count * entryBytes;
}

TPixelFormat TargetFormat(const TDibHeader &header, bool &is555, bool &direct)
{
    is555 = false;
    direct = true;
    const std::uint32_t *m = header.masks;
    // Pixels with alpha are composed onto white, so they are never copied as they are.
    const bool alpha = AlphaMask(header) != 0;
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
    case 16:
        if (!alpha &&
            (!header.BitFields() || (m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F))) {
            is555 = true;
            return TPixelFormat::pf16bit;
        }
        if (!alpha && m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F)
            return TPixelFormat::pf16bit;
        direct = false;
        return TPixelFormat::pf32bit;
    default:
        direct =
            !header.BitFields() || (!alpha && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF);
        return TPixelFormat::pf32bit;
    }
}

std::uint32_t ReadPixel(const std::uint8_t *from, int x, int pixelBytes)
{
    const std::uint8_t *p = from + std::size_t(x) * std::size_t(pixelBytes);
    return pixelBytes == 2 ? std::uint32_t(p[0] | p[1] << 8)
                           : std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                 std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A colour channel of a pixel with opacity alpha, composed onto white.
std::uint8_t OntoWhite(std::uint8_t value, unsigned alpha)
{
    return std::uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

void ReadUncompressed(const Bytes &bytes, const TDibHeader &header, std::size_t offset,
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
    const int pixelBytes = header.bits / 8;
    TDibChannel channels[3];
    TDibChannel alpha;
    if (!direct && header.bits >= 16) {
        for (int i = 0; i < 3; ++i)
            channels[i] = TDibChannel(header.masks[i]);
        alpha = TDibChannel(AlphaMask(header));
    }
    // A picture whose alpha is zero everywhere was written by a program that fills in the mask
    // but not the values: it is opaque.
    bool useAlpha = false;
    if (alpha.mask != 0)
        for (int fileRow = 0; fileRow < height && !useAlpha; ++fileRow) {
            const std::uint8_t *from = rows + std::size_t(fileRow) * fileRowBytes;
            for (int x = 0; x < width && !useAlpha; ++x)
                useAlpha = (ReadPixel(from, x, pixelBytes) & alpha.mask) != 0;
        }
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
                unsigned index = DibIndex(from, x, 2);
                to[x >> 1] = std::uint8_t(to[x >> 1] | (x & 1 ? index : index << 4));
            }
        } else {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = ReadPixel(from, x, pixelBytes);
                std::uint8_t *out = to + 4 * std::size_t(x);
                out[0] = channels[2].Scale(pixel);
                out[1] = channels[1].Scale(pixel);
                out[2] = channels[0].Scale(pixel);
                out[3] = 0;
                if (useAlpha) {
                    const unsigned opacity = alpha.Scale(pixel);
                    for (int c = 0; c < 3; ++c)
                        out[c] = OntoWhite(out[c], opacity);
                }
            }
        }
    }
}

// Run-length rows are read leniently in one place: a run or a jump past its row or past the
// picture is cut there (the rows not reached stay index 0), but a second one marks data that
// are broken, not merely sloppy, and the file is refused.
void ReadRle(const Bytes &bytes, const TDibHeader &header, std::size_t offset, TBitmap &result)
{
    if (offset > bytes.size())
        Truncated();
    std::size_t end = bytes.size();
    std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height);
    // An RLE run codes at most 255 pixels in 2 bytes; a picture far larger than its data could
    // code is refused before anything is allocated.
    if (pixels > std::uint64_t(end - offset) * 512 + (std::uint64_t(1) << 22))
        Fail("BMP ファイルの画像の大きさが不正です");
    bool rle4 = header.compression == DibCompression::Rle4;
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
    TDibRleRules rules;
    rules.forgivenOverruns = 1;
    switch (WalkDibRle(bytes.reader().at(offset, end - offset), width, height, rle4, rules, put)) {
    case TDibRleEnd::Complete:
        return;
    case TDibRleEnd::Truncated:
        Truncated();
    case TDibRleEnd::Broken:
        Fail("BMP ファイルの RLE データが壊れています");
    }
}

struct DibPlan {
    TDibHeader header;
    std::vector<QRgb> table;
    std::size_t rows = 0; // where the rows begin
};

// Reads and checks the headers and the colour table of the DIB whose information header starts
// at headerStart. pixelOffset is the file header's offset of the rows (from the start of data),
// or none for a packed DIB.
DibPlan PlanDib(const Bytes &bytes, std::size_t headerStart, std::optional<std::size_t> pixelOffset)
{
    DibPlan plan;
    TDibHeader &header = plan.header;
    header = ReadDibHeader(bytes.reader(), headerStart);
    CheckHeader(header, bytes.fileSize());
    if (header.compression == DibCompression::BitFields ||
        header.compression == DibCompression::AlphaBitFields)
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
    const TDibHeader &header = plan.header;
    TBitmap decoded;
    if (header.compression == DibCompression::Rle8 || header.compression == DibCompression::Rle4)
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

std::optional<BmpDirectRows> PlanDirectRows(const std::uint8_t *prefix, std::size_t prefixSize,
                                            std::uint64_t fileSize)
{
    Bytes bytes(prefix, prefixSize, fileSize);
    std::size_t headerStart = 0;
    std::size_t pixelOffset = ReadFileHeader(bytes, headerStart);
    DibPlan plan = PlanDib(bytes, headerStart, pixelOffset);
    const TDibHeader &header = plan.header;
    if (header.compression == DibCompression::Rle8 || header.compression == DibCompression::Rle4)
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

} // namespace

void ReadBmpFile(const std::uint8_t *data, std::size_t size, TBitmap &result)
{
    Guarded([&] {
        Bytes bytes(data, size);
        std::size_t headerStart = 0;
        std::size_t pixelOffset = ReadFileHeader(bytes, headerStart);
        ReadDib(bytes, headerStart, pixelOffset, result);
    });
}

std::optional<BmpDirectRows> PlanDirectBmpRows(const std::uint8_t *prefix, std::size_t prefixSize,
                                               std::uint64_t fileSize)
{
    return Guarded([&] { return PlanDirectRows(prefix, prefixSize, fileSize); });
}

void CheckPaletteIndices(const TBitmap &bitmap, std::size_t entries)
{
    CheckIndices(bitmap, entries);
}

void ReadPackedDib(const std::uint8_t *data, std::size_t size, TBitmap &result)
{
    Guarded([&] { ReadDib(Bytes(data, size), 0, std::nullopt, result); });
}

void ReadDibFile(const std::uint8_t *data, std::size_t size, TBitmap &result)
{
    if (size >= 2 && ((data[0] == 'B' && data[1] == 'M') || (data[0] == 'B' && data[1] == 'A')))
        ReadBmpFile(data, size, result);
    else
        ReadPackedDib(data, size, result);
}
