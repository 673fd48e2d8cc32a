#include "platform/graphics/Mirror.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/NkDib.h"

namespace
{

const TBitmap *PixelsOf(const TGraphic &graphic)
{
    if (auto *bitmap = dynamic_cast<const TBitmap *>(&graphic))
        return bitmap;
    if (auto *jpeg = dynamic_cast<const TJPEGImage *>(&graphic))
        return &jpeg->Bitmap();
    if (auto *dib = dynamic_cast<const TNkDIB *>(&graphic))
        return &dib->Bitmap();
    return nullptr;
}

unsigned ReadIndex(const std::uint8_t *row, int x, int bits)
{
    return bits == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
}

void WriteIndex(std::uint8_t *row, int x, int bits, unsigned index)
{
    if (bits == 1)
        row[x >> 3] = std::uint8_t(row[x >> 3] | index << (7 - (x & 7)));
    else
        row[x >> 1] = std::uint8_t(row[x >> 1] | index << (x & 1 ? 0 : 4));
}

// Target row from source row, reversed (left to right) or as it is (top to bottom), in the
// target's depth: the source's, or 24 bits from 32.
void CopyRow(const std::uint8_t *from, std::uint8_t *to, int width, int sourceBits, bool reverse,
             std::size_t rowBytes)
{
    const int targetBits = sourceBits == 32 ? 24 : sourceBits;
    const std::size_t used = (std::size_t(width) * std::size_t(targetBits) + 7) / 8;
    if (!reverse && sourceBits == targetBits) {
        std::memcpy(to, from, used);
    } else if (sourceBits == 32) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t *p = from + 4 * std::size_t(reverse ? width - 1 - x : x);
            to[3 * std::size_t(x)] = p[0];
            to[3 * std::size_t(x) + 1] = p[1];
            to[3 * std::size_t(x) + 2] = p[2];
        }
    } else if (sourceBits == 24) {
        const std::uint8_t *p = from + 3 * std::size_t(width - 1);
        std::uint8_t *q = to;
        for (int x = 0; x < width; ++x, p -= 3, q += 3) {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    } else if (sourceBits == 8) {
        for (int x = 0; x < width; ++x)
            to[x] = from[width - 1 - x];
    } else {
        std::memset(to, 0, used);
        for (int x = 0; x < width; ++x)
            WriteIndex(to, x, sourceBits, ReadIndex(from, width - 1 - x, sourceBits));
    }
    // Row padding is written as zeros, so a saved picture is reproducible.
    if (used < rowBytes)
        std::memset(to + used, 0, rowBytes - used);
}

template <class Work> void InBands(int rows, std::int64_t pixels, int threads, const Work &work)
{
    constexpr std::int64_t kPixelsPerThread = std::int64_t(1) << 20;
    std::int64_t workers = threads;
    if (workers <= 0)
        workers = std::min<std::int64_t>(
            {8, std::max(1u, std::thread::hardware_concurrency()), pixels / kPixelsPerThread});
    workers = std::clamp<std::int64_t>(workers, 1, std::max(rows, 1));
    auto bandStart = [&](std::int64_t band) { return int(band * rows / workers); };
    std::vector<std::thread> helpers;
    std::int64_t given = 1;
    try {
        for (; given < workers; ++given)
            helpers.emplace_back(work, bandStart(given), bandStart(given + 1));
    } catch (const std::system_error &) {
    }
    work(bandStart(0), bandStart(1));
    if (given < workers)
        work(bandStart(given), rows);
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace

std::unique_ptr<TNkDIB> MirroredDib(const TGraphic *graphic, TMirror direction, int threads)
{
    auto dib = std::make_unique<TNkDIB>();
    if (!graphic)
        return dib;
    TBitmap converted;
    const TBitmap *source = PixelsOf(*graphic);
    if (!source) {
        converted.Assign(*graphic);
        source = &converted;
    }
    if (source->Empty())
        return dib;
    if (source->BitCount() == 16) {
        // 5-6-5 and 5-5-5 colours widen as the NkDIB image widens them.
        if (source != &converted)
            converted.CopyFrom(*source);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        source = &converted;
    }
    const int width = source->Width();
    const int height = source->Height();
    const int sourceBits = source->BitCount();
    TBitmap mirrored;
    mirrored.Allocate(width, height,
                      sourceBits == 32 ? TPixelFormat::pf24bit : source->PixelFormat());
    if (source->HasPalette())
        mirrored.SetPalette(source->Palette());
    const bool leftRight = direction == TMirror::LeftRight;
    const std::size_t rowBytes = mirrored.RowBytes();
    InBands(height, std::int64_t(width) * height, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            CopyRow(source->ScanLine(leftRight ? y : height - 1 - y), mirrored.ScanLine(y), width,
                    sourceBits, leftRight, rowBytes);
    });
    dib->AdoptBitmap(std::move(mirrored));
    return dib;
}
