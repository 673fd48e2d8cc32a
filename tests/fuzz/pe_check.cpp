// Fuzz target: the Windows DLL header check the plug-in host makes before handing a file to the
// helper.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "spi/SPIsPE.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto read = [&](uint64_t offset, void *buffer, std::size_t count) {
        if (offset > size || count > size - offset)
            return false;
        std::memcpy(buffer, data + offset, count);
        return true;
    };
    IsWindowsPlugin(read, size);
    return 0;
}
