// Feeds arbitrary bytes to the JPEG decoder, and to the band decoder with a few bands whatever
// the picture's size (a progressive file's bands borrow the coefficients it reads once).

#include <cstddef>
#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/graphics/JpegDecode.h"
#include "platform/graphics/JpegImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::unique_ptr<TBitmap> bands;
    try {
        bands = DecodeJpegInBands(data, size, {}, false, 3);
    } catch (const EOutOfMemory &) {
    }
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
    // What the bands decode, the one-pass decoder decodes at the same size.
    if (bands && (bands->Width() != image.Width() || bands->Height() != image.Height()))
        __builtin_trap();
    return 0;
}
