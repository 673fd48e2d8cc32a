#include "platform/graphics/Dib.h"

#include <bit>

#include "platform/Exceptions.h"

namespace
{

bool IsWindowsHeaderSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

[[noreturn]] void Fail(const char *message)
{
    throw EInvalidGraphic(QString::fromUtf8(message));
}

} // namespace

TDibHeader ReadDibHeader(const ByteReader &bytes, std::size_t start)
{
    TDibHeader header;
    header.headerSize = bytes.u32At(start);
    const std::uint32_t size = header.headerSize;
    // The Windows headers have fixed sizes; an OS/2 2.x header may stop after any field.
    if (size < 12 || (size > 12 && size < 16) || (size > 64 && !IsWindowsHeaderSize(size)))
        Fail("BMP ファイルのヘッダーが壊れています");
    bytes.bytesAt(start, size);
    if (size == 12) {
        header.core = true;
        header.width = bytes.u16At(start + 4);
        header.height = bytes.u16At(start + 6);
        header.planes = bytes.u16At(start + 8);
        header.bits = bytes.u16At(start + 10);
    } else {
        header.os2v2 = !IsWindowsHeaderSize(size);
        header.width = bytes.i32At(start + 4);
        const std::int32_t height = bytes.i32At(start + 8);
        if (height == INT32_MIN)
            Fail("BMP ファイルの画像の大きさが不正です");
        header.topDown = height < 0;
        header.height = height < 0 ? -std::int64_t(height) : height;
        header.planes = bytes.u16At(start + 12);
        header.bits = bytes.u16At(start + 14);
        if (size >= 20)
            header.compression = bytes.u32At(start + 16);
        if (size >= 24)
            header.sizeImage = bytes.u32At(start + 20);
        if (size >= 32) {
            header.xDensity = bytes.i32At(start + 24);
            header.yDensity = bytes.i32At(start + 28);
        }
        if (size >= 36)
            header.colorsUsed = bytes.u32At(start + 32);
    }
    header.tableStart = start + size;
    // In an OS/2 2.x header these values name Huffman and RLE24 coding.
    if (header.os2v2 && (header.compression == DibCompression::BitFields ||
                         header.compression == DibCompression::Jpeg))
        Fail("この BMP ファイルの圧縮形式には対応していません");
    if (!header.os2v2 && size >= 52) {
        for (std::size_t i = 0; i < (size >= 56 ? 4u : 3u); ++i)
            header.masks[i] = bytes.u32At(start + 40 + 4 * i);
    } else if (header.BitFields()) {
        const std::size_t count = header.compression == DibCompression::AlphaBitFields ? 4 : 3;
        for (std::size_t i = 0; i < count; ++i)
            header.masks[i] = bytes.u32At(header.tableStart + 4 * i);
        header.tableStart += 4 * count;
    }
    return header;
}

TDibChannel::TDibChannel(std::uint32_t channelMask) : mask(channelMask)
{
    if (mask != 0) {
        shift = std::countr_zero(mask);
        max = mask >> shift;
    }
}
