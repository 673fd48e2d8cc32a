// Feeds arbitrary bytes to the JPEG decoder.

#include <cstddef>
#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/graphics/JpegImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TMemoryStream stream(data, size);
    TJPEGImage image;
    try {
        image.LoadFromStream(stream);
    } catch (const EInvalidGraphic &) {
        return 0;
    } catch (const EOutOfMemory &) {
        return 0;
    }
    if (image.Width() <= 0 || image.Height() <= 0)
        __builtin_trap();
    return 0;
}
