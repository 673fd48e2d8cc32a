// Feeds arbitrary bytes to the BMP and DIB reader; a picture it accepts is written and read again.

#include <cstddef>
#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/BmpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TBitmap bitmap;
    try {
        ReadDibFile(data, size, bitmap);
    } catch (const EInvalidGraphic &) {
        return 0;
    } catch (const EOutOfMemory &) {
        return 0;
    }
    bitmap.ToImage();
    TMemoryStream written;
    bitmap.SaveToStream(written);
    written.SetPosition(0);
    TBitmap again;
    again.LoadFromStream(written); // our own output must always be readable
    if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height())
        __builtin_trap();
    return 0;
}
