// Drives the check and conversion of the DIB a plug-in returns with hostile headers and block
// sizes. Input: a 40-byte header first (short inputs are padded), then 4 bytes that choose how
// much of the rest belongs to the info block, then the bytes of both blocks. Each block is copied
// into an allocation of exactly its size, so any read past it shows. The bits are read once more
// from a file block (as a Windows plug-in's shared rows arrive), whose file may hold fewer bytes
// than the block says.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "spi/LocalMemory.h"
#include "spi/SPIDib.h"

namespace
{

// The bits in a file of their own, of which only `held` bytes are there.
void readFromFile(const std::vector<std::uint8_t> &info, const std::vector<std::uint8_t> &bits,
                  std::size_t held)
{
    char name[] = "/tmp/zaf-fuzz-setdib-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return;
    ::unlink(name);
    if (held > 0 && ::write(fd, bits.data(), held) != ssize_t(held)) {
        ::close(fd);
        return;
    }
    HLOCAL block = LocalMemory::AdoptFile(fd, bits.size(), [fd] { ::close(fd); });
    try {
        TBitmap bitmap;
        ReadPluginDib(info.data(), info.size(), TDibBits{nullptr, block, bits.size()}, bitmap);
    } catch (const Exception &) {
    }
    LocalMemory::Release(block);
    if (LocalMemory::LiveBlocks() != 0)
        std::abort();
}

} // namespace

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
    const std::size_t held = (split & 0x100) ? bits.size() : (split >> 9) % (bits.size() + 1);
    readFromFile(info, bits, held);
    return 0;
}
