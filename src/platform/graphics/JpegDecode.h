#pragma once

// The decoding side of the libjpeg(-turbo) glue: one error manager, one check of the header's
// size against the file, one layout of the decoded rows (24-bit BGR colour, or 8-bit greys with a
// grey colour table; the row padding cleared), and the two decoders built on them.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include <jpeglib.h>

#include "platform/graphics/Bitmap.h"

// libjpeg's errors for a decompressor or a compressor: a fatal error formats its message and
// jumps back to the setjmp on jump; warnings are not printed. A strict manager treats every
// warning as fatal; any other treats only the warning of a file that ends before its last scan
// so, which is a truncated file.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool strict = false;
    bool ignoreProgression = false; // a warning of scans out of order is not fatal
};

// Sets up the manager for use as a library object's err.
void InstallErrorManager(JpegErrorManager &manager, bool strict = false);

// Called as rows from the top are done: the bitmap being filled and how many of its rows are
// decoded. What it throws ends the decoding and comes out of the decoder.
using TJpegRowsEvent = std::function<void(const TBitmap &rows, int done)>;

// Decodes a JPEG file in one pass on the calling thread, CMYK files included. Raises
// EInvalidGraphic for an empty, truncated, damaged or implausibly large file.
std::unique_ptr<TBitmap> DecodeJpeg(const std::uint8_t *data, std::size_t size,
                                    const TJpegRowsEvent &onRows);

// Decodes a JPEG file in bands of rows, each on a thread with a decompressor of its own, into the
// pixels of a decoding from the top. A band of a sequential file skips the rows above it (paying
// only their entropy decoding) and reads its own rows straight into the new bitmap; the
// coefficients of a progressive file are read once and every band makes its rows from them.
// bandCount 0 chooses the number of bands by the picture's size and the processors; a picture
// under a few megapixels is one band. With largeOnly a file that would be one band is left alone.
// onRows, when set, is called on the calling thread as rows from the top are done; what it throws
// comes out once the threads are joined. Null when the file is left alone or meets any error or
// warning, or has CMYK samples: the caller then decodes it with DecodeJpeg, which also reports
// what is wrong with it.
std::unique_ptr<TBitmap> DecodeJpegInBands(const std::uint8_t *data, std::size_t size,
                                           const TJpegRowsEvent &onRows, bool largeOnly,
                                           int bandCount = 0);
