#include "platform/graphics/JpegEncode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/Exceptions.h"
#include "platform/graphics/Bitmap.h"

// libjpeg reports a fatal error through error_exit, which jumps back to the setjmp of RunEncode.
// That function holds no C++ objects with destructors, so the jump skips nothing; the error
// becomes an exception only after it.

namespace
{

struct EncodeErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void EncodeErrorExit(j_common_ptr cinfo)
{
    auto *manager = reinterpret_cast<EncodeErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

extern "C" void EncodeOutputMessage(j_common_ptr) {}

struct EncodeJob {
    jpeg_compress_struct cinfo;
    EncodeErrorManager error;
    bool created = false;
    const TBitmap *rows = nullptr; // 24- or 32-bit
    int quality = 90;
    bool progressive = false;
    unsigned char *output = nullptr;
    unsigned long outputSize = 0;
};

bool RunEncode(EncodeJob *job)
{
    jpeg_compress_struct *cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = EncodeErrorExit;
    job->error.pub.output_message = EncodeOutputMessage;
    job->error.message[0] = '\0';
    if (setjmp(job->error.jump))
        return false;
    jpeg_create_compress(cinfo);
    job->created = true;
    jpeg_mem_dest(cinfo, &job->output, &job->outputSize);
    cinfo->image_width = JDIMENSION(job->rows->Width());
    cinfo->image_height = JDIMENSION(job->rows->Height());
    // 32-bit rows go in as they are; the fourth byte is skipped by the library.
    const bool padded = job->rows->PixelFormat() == TPixelFormat::pf32bit;
    cinfo->in_color_space = padded ? JCS_EXT_BGRX : JCS_EXT_BGR;
    cinfo->input_components = padded ? 4 : 3;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    if (job->progressive)
        jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    constexpr JDIMENSION kBand = 16;
    JSAMPROW band[kBand];
    while (cinfo->next_scanline < cinfo->image_height) {
        JDIMENSION count = std::min(kBand, cinfo->image_height - cinfo->next_scanline);
        // ScanLine of a row inside the bitmap does not throw.
        for (JDIMENSION i = 0; i < count; ++i)
            band[i] = const_cast<JSAMPROW>(job->rows->ScanLine(int(cinfo->next_scanline + i)));
        jpeg_write_scanlines(cinfo, band, count);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

QByteArray EncodeJpeg(const TBitmap &bitmap, int quality, bool progressive)
{
    if (bitmap.Empty())
        return {};
    TBitmap converted;
    const TBitmap *rows = &bitmap;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit &&
        bitmap.PixelFormat() != TPixelFormat::pf32bit) {
        converted.CopyFrom(bitmap);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        rows = &converted;
    }
    EncodeJob job;
    job.rows = rows;
    job.quality = std::clamp(quality, 1, 100);
    job.progressive = progressive;
    const bool ok = RunEncode(&job);
    if (job.created)
        jpeg_destroy_compress(&job.cinfo);
    QByteArray result;
    if (ok)
        result = QByteArray(reinterpret_cast<const char *>(job.output), qsizetype(job.outputSize));
    std::free(job.output);
    if (!ok)
        throw EInvalidGraphic(QStringLiteral("JPEG に変換できません（%1）")
                                  .arg(QString::fromUtf8(job.error.message)));
    return result;
}
