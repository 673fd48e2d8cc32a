/*
 * Recognises a 32-bit Windows DLL by following its headers: the MS-DOS header gives the offset of
 * the PE signature, the file header after it gives the machine and the DLL mark, and the first two
 * bytes of the optional header give the format. Each offset is checked against the file size
 * before the reader is asked for bytes there. Numbers are put together byte by byte, so the result
 * does not depend on the host's byte order.
 */
#include "spi/SPIsPE.h"

namespace
{

constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNewHeaderPointer = 0x3c;
constexpr uint64_t kFileHeaderSize = 20;
constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint16_t kPE32Magic = 0x010b;

bool within(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

uint16_t little16(const unsigned char *bytes)
{
    // The bytes 4c 01 give 0x014c, the value of kMachineI386.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t little32(const unsigned char *bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

} // namespace

bool IsWindowsPlugin(const TPEReader &read, uint64_t fileSize)
{
    unsigned char dos[kDosHeaderSize];
    if (fileSize < sizeof dos || !read(0, dos, sizeof dos))
        return false;
    if (dos[0] != 'M' || dos[1] != 'Z')
        return false;
    // Held in 64 bits, so adding the header sizes below cannot wrap even for a pointer of
    // 0xffffffff.
    const uint64_t newHeader = little32(dos + kNewHeaderPointer);
    // The signature, then the file header.
    unsigned char header[4 + kFileHeaderSize];
    if (!within(newHeader, sizeof header, fileSize) || !read(newHeader, header, sizeof header))
        return false;
    if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        return false;
    const unsigned char *file = header + 4;
    const uint16_t machine = little16(file);
    const uint16_t optionalSize = little16(file + 16);
    const uint16_t characteristics = little16(file + 18);
    if (machine != kMachineI386 || !(characteristics & kFileDll))
        return false;
    const uint64_t optional = newHeader + sizeof header;
    unsigned char magic[2];
    if (optionalSize < sizeof magic || !within(optional, optionalSize, fileSize) ||
        !read(optional, magic, sizeof magic))
        return false;
    return little16(magic) == kPE32Magic;
}

bool IsWindowsPluginFile(const QString &path)
{
    return CheckFileHeaders(path, IsWindowsPlugin);
}
