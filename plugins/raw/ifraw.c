/*
 * ifraw.spi: camera raw files through LibRaw. A file that carries a JPEG preview as large as
 * the picture shows that preview (decoded by libjpeg, as stored: LibRaw does not turn
 * previews); any other is demosaiced at half size with LibRaw's defaults (camera white
 * balance where the file has it, sRGB, 8 bits, turned upright as the file says, as LibRaw
 * does by default). LibRaw reports its stages to the host, and stops when the host says so.
 */
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <libraw/libraw.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(libraw_adjust_sizes_info_only)                                                               \
    X(libraw_close)                                                                                \
    X(libraw_dcraw_clear_mem)                                                                      \
    X(libraw_dcraw_make_mem_image)                                                                 \
    X(libraw_dcraw_make_mem_thumb)                                                                 \
    X(libraw_dcraw_process)                                                                        \
    X(libraw_init)                                                                                 \
    X(libraw_open_buffer)                                                                          \
    X(libraw_set_dataerror_handler)                                                                \
    X(libraw_set_progress_handler)                                                                 \
    X(libraw_unpack)                                                                               \
    X(libraw_unpack_thumb)
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define libraw_adjust_sizes_info_only (spi_codec.libraw_adjust_sizes_info_only)
#define libraw_close (spi_codec.libraw_close)
#define libraw_dcraw_clear_mem (spi_codec.libraw_dcraw_clear_mem)
#define libraw_dcraw_make_mem_image (spi_codec.libraw_dcraw_make_mem_image)
#define libraw_dcraw_make_mem_thumb (spi_codec.libraw_dcraw_make_mem_thumb)
#define libraw_dcraw_process (spi_codec.libraw_dcraw_process)
#define libraw_init (spi_codec.libraw_init)
#define libraw_open_buffer (spi_codec.libraw_open_buffer)
#define libraw_set_dataerror_handler (spi_codec.libraw_set_dataerror_handler)
#define libraw_set_progress_handler (spi_codec.libraw_set_progress_handler)
#define libraw_unpack (spi_codec.libraw_unpack)
#define libraw_unpack_thumb (spi_codec.libraw_unpack_thumb)

const char *const spi_plugin_texts[] = {
    "00IN",  "ZAF カメラ RAW 読み込みプラグイン 1.0 (LibRaw)",
    "*.dng", "DNG",
    "*.cr2", "Canon RAW",
    "*.crw", "Canon RAW",
    "*.nef", "Nikon RAW",
    "*.nrw", "Nikon RAW",
    "*.arw", "Sony RAW",
    "*.sr2", "Sony RAW",
    "*.orf", "Olympus RAW",
    "*.rw2", "Panasonic RAW",
    "*.raf", "Fujifilm RAW",
    "*.pef", "Pentax RAW",
    "*.srw", "Samsung RAW",
    "*.mrw", "Minolta RAW",
    "*.x3f", "Sigma RAW",
};
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

/* A preview counts as the picture when its long side has at least this share of the raw's. */
#define PREVIEW_SHARE 0.9
#define PROGRESS_TOTAL 1000

static unsigned read16(const uint8_t *p, int big)
{
    return big ? (unsigned)(p[0] << 8 | p[1]) : (unsigned)(p[1] << 8 | p[0]);
}

static uint32_t read32(const uint8_t *p, int big)
{
    return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
               : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* A TIFF whose first directory (within the bytes given) has a tag that plain TIFF pictures
   lack and raw files have: DNGVersion, or the camera's Make. */
static int tiff_raw(const uint8_t *data, size_t size)
{
    int big = data[0] == 'M';
    if (memcmp(data + 8, "CR", 2) == 0)
        return 1; /* Canon CR2 */
    uint32_t at = read32(data + 4, big);
    if (at < 8 || (uint64_t)at + 2 > size)
        return 0;
    unsigned entries = read16(data + at, big);
    for (unsigned i = 0; i < entries && (uint64_t)at + 2 + 12 * (i + 1) <= size; ++i) {
        unsigned tag = read16(data + at + 2 + 12 * i, big);
        if (tag == 0xc612 || tag == 0x010f)
            return 1;
    }
    return 0;
}

int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    if (size < 16)
        return 0;
    if (memcmp(data, "II*\0", 4) == 0 || memcmp(data, "MM\0*", 4) == 0)
        return tiff_raw(data, size);
    return memcmp(data, "IIRO", 4) == 0 || memcmp(data, "IIRS", 4) == 0 ||
           memcmp(data, "MMOR", 4) == 0 || memcmp(data, "IIU\0", 4) == 0 || /* ORF, RW2 */
           memcmp(data, "FUJIFILM", 8) == 0 || memcmp(data, "FOVb", 4) == 0 ||
           memcmp(data, "\0MRM", 4) == 0 || memcmp(data + 6, "HEAPCCDR", 8) == 0 ||
           memcmp(data + 4, "ftypcrx ", 8) == 0;
}

static int code_for(int error)
{
    switch (error) {
    case LIBRAW_SUCCESS:
        return SPI_SUCCESS;
    case LIBRAW_FILE_UNSUPPORTED: /* it looked like a raw file */
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_TOO_BIG:
        return SPI_NO_MEMORY;
    case LIBRAW_CANCELLED_BY_CALLBACK:
        return SPI_ABORT;
    default:
        return SPI_BROKEN_DATA;
    }
}

/* ---- the preview: a JPEG in memory ---- */

typedef struct JpegError {
    struct jpeg_error_mgr manager;
    jmp_buf jump;
} JpegError;

static void jpeg_fail(j_common_ptr info)
{
    longjmp(((JpegError *)info->err)->jump, 1);
}

static void jpeg_quiet(j_common_ptr info, int level)
{
    (void)info;
    (void)level;
}

typedef struct Progress {
    SPI_PROGRESS callback;
    intptr_t data;
    int64_t last;
    int stopped;
} Progress;

static int report(Progress *progress, int64_t done)
{
    if (done < progress->last)
        done = progress->last;
    progress->last = done;
    if (!progress->stopped &&
        spi_progress(progress->callback, progress->data, done, PROGRESS_TOTAL))
        progress->stopped = 1;
    return progress->stopped;
}

/* Decodes the JPEG, or (dib NULL) reads only its size. */
static int decode_jpeg(const uint8_t *bytes, size_t size, SpiDib *dib, uint32_t *width,
                       uint32_t *height, Progress *progress)
{
    struct jpeg_decompress_struct info;
    JpegError error;
    volatile int result = SPI_BROKEN_DATA;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return result;
    }
    jpeg_mem_src(&info, bytes, (unsigned long)size);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&info);
    *width = info.output_width;
    *height = info.output_height;
    if (!spi_decoder_size_allowed(*width, *height)) {
        jpeg_destroy_decompress(&info);
        return SPI_NO_MEMORY;
    }
    if (!dib) {
        jpeg_destroy_decompress(&info);
        return SPI_SUCCESS;
    }
    result = spi_dib_create(dib, *width, *height, 24);
    if (result != SPI_SUCCESS) {
        jpeg_destroy_decompress(&info);
        return result;
    }
    result = SPI_BROKEN_DATA;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        if (spi_band_starts(info.output_scanline, info.output_height) &&
            report(progress, PROGRESS_TOTAL * (int64_t)info.output_scanline / info.output_height)) {
            jpeg_destroy_decompress(&info);
            return SPI_ABORT;
        }
        JSAMPROW row = spi_dib_row(dib, info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    /* A preview cut short comes out grey at its end, with a warning. */
    int warned = error.manager.num_warnings > 0;
    jpeg_destroy_decompress(&info);
    return warned ? SPI_BROKEN_DATA : SPI_SUCCESS;
}

/* ---- LibRaw ---- */

static int on_stage(void *data, enum LibRaw_progress stage, int iteration, int expected)
{
    (void)iteration;
    (void)expected;
    int index = 0;
    while (index < 28 && ((unsigned)stage >> index) > 1)
        ++index;
    return report(data, PROGRESS_TOTAL * index / 28);
}

/* LibRaw reads past the end of a file cut short as zeros and goes on; its own handler would
   write to the standard error. The picture is then broken. */
static void note_data_error(void *data, const char *file, const int offset)
{
    (void)file;
    (void)offset;
    *(int *)data = 1;
}

typedef struct Raw {
    libraw_data_t *raw;
    libraw_processed_image_t *preview;
    uint32_t width, height; /* of what GetPicture hands back */
    int damaged;
} Raw;

static void close_raw(Raw *raw)
{
    if (raw->preview)
        libraw_dcraw_clear_mem(raw->preview);
    if (raw->raw)
        libraw_close(raw->raw);
}

/* Opens the file and chooses between preview and half-size demosaic; the size of a demosaiced
   picture is worked out only for the picture information (LibRaw's sizing then leaves the
   session unfit for decoding). */
static int open_raw(const SpiInput *input, Raw *raw, Progress *progress, int size_only)
{
    memset(raw, 0, sizeof *raw);
    raw->raw = libraw_init(0);
    if (!raw->raw)
        return SPI_NO_MEMORY;
    libraw_set_dataerror_handler(raw->raw, note_data_error, &raw->damaged);
    if (progress)
        libraw_set_progress_handler(raw->raw, on_stage, progress);
    raw->raw->params.half_size = 1;
    int result = code_for(libraw_open_buffer(raw->raw, (void *)input->data, input->size));
    if (result != SPI_SUCCESS)
        return result;
    const libraw_thumbnail_t *thumb = &raw->raw->thumbnail;
    unsigned raw_long = raw->raw->sizes.width > raw->raw->sizes.height ? raw->raw->sizes.width
                                                                       : raw->raw->sizes.height;
    unsigned thumb_long = thumb->twidth > thumb->theight ? thumb->twidth : thumb->theight;
    /* The preview's kind is known once it is unpacked. */
    if (raw_long > 0 && thumb_long >= PREVIEW_SHARE * raw_long &&
        libraw_unpack_thumb(raw->raw) == LIBRAW_SUCCESS &&
        thumb->tformat == LIBRAW_THUMBNAIL_JPEG) {
        int error = 0;
        raw->preview = libraw_dcraw_make_mem_thumb(raw->raw, &error);
        if (raw->preview && raw->preview->type == LIBRAW_IMAGE_JPEG &&
            decode_jpeg(raw->preview->data, raw->preview->data_size, NULL, &raw->width,
                        &raw->height, NULL) == SPI_SUCCESS)
            return SPI_SUCCESS;
        if (raw->preview)
            libraw_dcraw_clear_mem(raw->preview);
        raw->preview = NULL; /* a preview that does not decode: the raw data instead */
    }
    if (!size_only)
        return SPI_SUCCESS;
    result = code_for(libraw_adjust_sizes_info_only(raw->raw));
    if (result != SPI_SUCCESS)
        return result;
    raw->width = raw->raw->sizes.iwidth;
    raw->height = raw->raw->sizes.iheight;
    if (raw->width == 0 || raw->height == 0)
        return SPI_BROKEN_DATA;
    if (!spi_decoder_size_allowed(raw->width, raw->height))
        return SPI_NO_MEMORY;
    return SPI_SUCCESS;
}

int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    Raw raw;
    int result = open_raw(input, &raw, NULL, 1);
    if (result == SPI_SUCCESS) {
        info->width = (int32_t)raw.width;
        info->height = (int32_t)raw.height;
        info->colorDepth = 24;
    }
    close_raw(&raw);
    return result;
}

static int demosaic(Raw *raw, SpiDib *dib, Progress *progress)
{
    int result = code_for(libraw_unpack(raw->raw));
    if (result == SPI_SUCCESS)
        result = code_for(libraw_dcraw_process(raw->raw));
    if (result != SPI_SUCCESS)
        return progress->stopped ? SPI_ABORT : result;
    if (raw->damaged)
        return SPI_BROKEN_DATA;
    int error = 0;
    libraw_processed_image_t *image = libraw_dcraw_make_mem_image(raw->raw, &error);
    if (!image)
        return error == LIBRAW_UNSUFFICIENT_MEMORY ? SPI_NO_MEMORY : SPI_BROKEN_DATA;
    if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8 ||
        image->width == 0 || image->height == 0 ||
        (uint64_t)image->width * image->height * 3 > image->data_size)
        result = SPI_BROKEN_DATA;
    else
        result = spi_dib_create(dib, image->width, image->height, 24);
    if (result == SPI_SUCCESS) {
        size_t row_bytes = (size_t)image->width * 3;
        for (uint32_t y = 0; y < image->height; ++y)
            memcpy(spi_dib_row(dib, y), image->data + (size_t)y * row_bytes, row_bytes);
        spi_dib_swap_red_blue(dib);
    }
    libraw_dcraw_clear_mem(image);
    return result;
}

int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    Progress reporting = {progress, data, 0, 0};
    if (report(&reporting, 0))
        return SPI_ABORT;
    Raw raw;
    SpiDib dib = {0};
    int result = open_raw(input, &raw, &reporting, 0);
    if (result == SPI_SUCCESS && reporting.stopped)
        result = SPI_ABORT;
    if (result == SPI_SUCCESS) {
        if (raw.preview) {
            uint32_t width, height;
            result = decode_jpeg(raw.preview->data, raw.preview->data_size, &dib, &width, &height,
                                 &reporting);
        } else {
            result = demosaic(&raw, &dib, &reporting);
        }
    }
    if (result == SPI_SUCCESS && report(&reporting, PROGRESS_TOTAL))
        result = SPI_ABORT;
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&dib, bminfo, bits);
    spi_dib_discard(&dib);
    close_raw(&raw);
    return result;
}
