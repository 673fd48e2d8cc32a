// Drives the check and conversion of the DIB a plug-in returns with hostile headers and block
// sizes. Input: a 40-byte header first (short inputs are padded), then 4 bytes that choose how
// much of the rest belongs to the info block, then the bytes of both blocks. Each block is copied
// into an allocation of exactly its size, so any read past it shows.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "spi/SPIDib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 44)
        return 0;
    std::uint32_t split = 0;
    std::memcpy(&split, data + 40, 4);
    const std::uint8_t *rest = data + 44;
    const std::size_t restSize = size - 44;
    const std::size_t extraInfo = restSize == 0 ? 0 : split % (restSize + 1);

    std::vector<std::uint8_t> info(data, data + 40);
    info.insert(info.end(), rest, rest + extraInfo);
    std::vector<std::uint8_t> bits(rest + extraInfo, rest + restSize);
    // The header's own size field decides whether the info block is short of a header.
    const std::size_t infoSize = (split >> 31) ? (split >> 24) % 41 : info.size();
    info.resize(infoSize);

    try {
        TBitmap bitmap;
        ReadPluginDib(info.data(), info.size(), bits.data(), bits.size(), bitmap);
    } catch (const Exception &) {
    }
    return 0;
}
