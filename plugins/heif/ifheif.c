/*
 * ifheif.spi: HEIF pictures (HEIC, HEVC-coded) and AVIF (AV1-coded) through libheif and the
 * decoders Debian builds it with. The primary picture of the file, with the rotation, mirroring
 * and cropping its container records (libheif's default), its colour profile ignored; 10- and
 * 12-bit samples are reduced to 8 by libheif; alpha is composed onto white.
 */
#include <libheif/heif.h>
#include <string.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(heif_context_alloc)                                                                          \
    X(heif_context_free)                                                                           \
    X(heif_context_get_primary_image_handle)                                                       \
    X(heif_context_read_from_memory_without_copy)                                                  \
    X(heif_context_set_maximum_image_size_limit)                                                   \
    X(heif_decode_image)                                                                           \
    X(heif_decoding_options_alloc)                                                                 \
    X(heif_decoding_options_free)                                                                  \
    X(heif_image_get_bits_per_pixel_range)                                                         \
    X(heif_image_get_height)                                                                       \
    X(heif_image_get_plane_readonly)                                                               \
    X(heif_image_get_width)                                                                        \
    X(heif_image_handle_get_height)                                                                \
    X(heif_image_handle_get_ispe_height)                                                           \
    X(heif_image_handle_get_ispe_width)                                                            \
    X(heif_image_handle_get_width)                                                                 \
    X(heif_image_handle_has_alpha_channel)                                                         \
    X(heif_image_handle_release)                                                                   \
    X(heif_image_is_premultiplied_alpha)                                                           \
    X(heif_image_release)
/* Each name in the list becomes a member of spi_codec, and the defines below send the plain calls
   in this file through it, so a function used here needs both an entry and a define. The calls
   work only after spi_plugin_prepare has succeeded; spi_plugin_recognizes uses none of them and
   does not depend on it. */
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define heif_context_alloc (spi_codec.heif_context_alloc)
#define heif_context_free (spi_codec.heif_context_free)
#define heif_context_get_primary_image_handle (spi_codec.heif_context_get_primary_image_handle)
#define heif_context_read_from_memory_without_copy                                                 \
    (spi_codec.heif_context_read_from_memory_without_copy)
#define heif_context_set_maximum_image_size_limit                                                  \
    (spi_codec.heif_context_set_maximum_image_size_limit)
#define heif_decode_image (spi_codec.heif_decode_image)
#define heif_decoding_options_alloc (spi_codec.heif_decoding_options_alloc)
#define heif_decoding_options_free (spi_codec.heif_decoding_options_free)
#define heif_image_get_bits_per_pixel_range (spi_codec.heif_image_get_bits_per_pixel_range)
#define heif_image_get_height (spi_codec.heif_image_get_height)
#define heif_image_get_plane_readonly (spi_codec.heif_image_get_plane_readonly)
#define heif_image_get_width (spi_codec.heif_image_get_width)
#define heif_image_handle_get_height (spi_codec.heif_image_handle_get_height)
#define heif_image_handle_get_ispe_height (spi_codec.heif_image_handle_get_ispe_height)
#define heif_image_handle_get_ispe_width (spi_codec.heif_image_handle_get_ispe_width)
#define heif_image_handle_get_width (spi_codec.heif_image_handle_get_width)
#define heif_image_handle_has_alpha_channel (spi_codec.heif_image_handle_has_alpha_channel)
#define heif_image_handle_release (spi_codec.heif_image_handle_release)
#define heif_image_is_premultiplied_alpha (spi_codec.heif_image_is_premultiplied_alpha)
#define heif_image_release (spi_codec.heif_image_release)

const char *const spi_plugin_texts[] = {
    "00IN",   "ZAF HEIF/AVIF 読み込みプラグイン 1.0 (libheif)",
    "*.heic", "HEIC",
    "*.heif", "HEIF",
    "*.avif", "AVIF",
};
/* Counts single strings, not pairs: the two leading texts and three extension and format pairs
   give 8. A new format has to add both of its strings, or the pairs after it shift. */
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

/* Progress runs over this many steps: the first half for libheif's decode, which reports
   nothing, the second for the rows copied into the DIB. */
#define PROGRESS_TOTAL 1000

/* Compares exactly four bytes, as brands in a file have no terminator; the caller must make sure
   that four bytes are readable. */
static int known_brand(const uint8_t *brand)
{
    static const char brands[][5] = {"heic", "heix", "heim", "heis", "hevc",
                                     "hevx", "mif1", "msf1", "avif", "avis"};
    for (size_t i = 0; i < sizeof brands / sizeof *brands; ++i)
        if (memcmp(brand, brands[i], 4) == 0)
            return 1;
    return 0;
}

/* An ISO base media file whose "ftyp" box names a HEIF or AVIF brand, as its major brand or as
   one of the compatible ones. */
int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    /* 16 bytes hold the box size, "ftyp", the major brand and the minor version, so the fixed
       reads below stay inside the data. */
    if (size < 16 || memcmp(data + 4, "ftyp", 4) != 0)
        return 0;
    /* The box size is big-endian: 00 00 00 18 gives 24. Each high byte is widened before its
       shift, so a top byte of 0x80 or more does not shift into the sign of an int. */
    size_t box = (size_t)data[0] << 24 | (size_t)data[1] << 16 | (size_t)data[2] << 8 | data[3];
    /* The special sizes 0 (up to the end of the file) and 1 (a 64-bit size follows) are turned
       down here too. A box that runs past the given bytes is not recognized, even if its major
       brand would match. */
    if (box < 16 || box > size)
        return 0;
    if (known_brand(data + 8))
        return 1;
    /* Starts after the minor version at offset 12, which is not a brand. A box of 24 bytes has its
       compatible brands at 16 and 20; one to three stray bytes at the end of a box are ignored. */
    for (size_t at = 16; at + 4 <= box; at += 4)
        if (known_brand(data + at))
            return 1;
    return 0;
}

/* Turns a libheif result into a plug-in code. The subcode is tested before the code, so an
   exceeded limit counts as broken data even when libheif reports it together with its memory
   error. */
static int code_for(struct heif_error error)
{
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return SPI_BROKEN_DATA; /* a coded picture larger than the file says, see open_primary */
    switch (error.code) {
    case heif_error_Ok:
        return SPI_SUCCESS;
    case heif_error_Memory_allocation_error:
        return SPI_NO_MEMORY;
    case heif_error_Unsupported_filetype:
        return SPI_UNKNOWN_FORMAT;
    /* Everything else ends here, including a coding for which libheif has no decoder. */
    default:
        return SPI_BROKEN_DATA;
    }
}

static int larger(int a, int b)
{
    return a > b ? a : b;
}

/* The coded pictures that libheif will allocate may exceed the size the file declares only by
   the codec's padding to its largest block (64 for HEVC). Without this limit, a file of a few
   hundred bytes that declares 48 x 32 may code a frame of 20000 x 28000 and take gigabytes
   before the picture's size can be checked. libheif refuses a side of the limit or more. */
static int decode_size_limit(const struct heif_image_handle *handle)
{
    /* The handle's width and height are those after rotation and cropping, the ispe values those
       before. A crop makes the first pair smaller than the coded picture and a rotation swaps the
       sides, so the largest of all four serves as one limit for both directions. */
    int side =
        larger(larger(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)),
               larger(heif_image_handle_get_ispe_width(handle),
                      heif_image_handle_get_ispe_height(handle)));
    const int padding = 128;
    /* For 48 x 32 the limit is 48 + 128 + 1 = 177: a side of 176 still passes, which leaves room
       for padding 48 to 64, while 20000 is refused. The comparison is arranged so that the sum
       cannot overflow an int. */
    return side < INT32_MAX - padding - 1 ? side + padding + 1 : INT32_MAX;
}

/* The file's primary picture; both out-values are to be released by the caller. */
static int open_primary(const SpiInput *input, struct heif_context **context,
                        struct heif_image_handle **handle)
{
    *handle = NULL;
    *context = heif_context_alloc();
    /* The handle is already NULL at this point, so close_primary can be called after every return
       of this function, failed or not. */
    if (!*context)
        return SPI_NO_MEMORY;
    if (input->size > INT32_MAX)
        return SPI_NO_MEMORY;
    /* libheif goes on reading from input->data, so the input must stay in place until the context
       is freed. Both callers close the context before they return. */
    int result = code_for(
        heif_context_read_from_memory_without_copy(*context, input->data, input->size, NULL));
    if (result == SPI_SUCCESS)
        result = code_for(heif_context_get_primary_image_handle(*context, handle));
    /* Checked on the declared size, before any pixel is decoded. The cap is on the product: 8192 x
       8192 is exactly 2^26 pixels and passes, 8193 x 8192 does not. */
    if (result == SPI_SUCCESS) {
        int width = heif_image_handle_get_width(*handle);
        int height = heif_image_handle_get_height(*handle);
        if (width <= 0 || height <= 0)
            result = SPI_BROKEN_DATA;
        else if (!spi_decoder_size_allowed((uint64_t)width, (uint64_t)height))
            result = SPI_NO_MEMORY;
    }
    /* The limit depends on the declared size, so it can be set only once the handle is there, and
       it must be in place before heif_decode_image allocates the coded picture. */
    if (result == SPI_SUCCESS)
        heif_context_set_maximum_image_size_limit(*context, decode_size_limit(*handle));
    return result;
}

/* Accepts NULL for either, as left by an open_primary that stopped early. The handle goes before
   the context it came from. */
static void close_primary(struct heif_context *context, struct heif_image_handle *handle)
{
    if (handle)
        heif_image_handle_release(handle);
    if (context)
        heif_context_free(context);
}

/* Answers from the container's data alone, without decoding. The depth follows the same alpha test
   as in spi_plugin_decode, so the two have to change together; info is written only on success. */
int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    struct heif_context *context;
    struct heif_image_handle *handle;
    int result = open_primary(input, &context, &handle);
    if (result == SPI_SUCCESS) {
        info->width = heif_image_handle_get_width(handle);
        info->height = heif_image_handle_get_height(handle);
        info->colorDepth = heif_image_handle_has_alpha_channel(handle) ? 32 : 24;
    }
    close_primary(context, handle);
    return result;
}

/* Copies the top-down plane into the DIB, with spi_dib_row finding the place of each row. The
   bytes are still in RGB(A) order afterwards; the caller swaps them once all rows are in. */
static int copy_rows(SpiDib *dib, const uint8_t *plane, int stride, SPI_PROGRESS progress,
                     intptr_t data)
{
    /* Only the pixels are copied, because the plane's stride and the DIB's may be padded
       differently: 5 pixels of 24 bits are 15 bytes. */
    size_t row_bytes = (size_t)dib->width * (unsigned)dib->bit_count / 8;
    for (uint32_t y = 0; y < (uint32_t)dib->height; ++y) {
        /* Maps the rows to the second half of the progress range. With 1000 rows a band is 32
           rows, and row 320 reports 500 + 500 * 320 / 1000 = 660; multiplying before dividing
           keeps the fraction from being rounded to 0. */
        if (spi_band_starts(y, (uint32_t)dib->height) &&
            spi_progress(progress, data,
                         PROGRESS_TOTAL / 2 + PROGRESS_TOTAL / 2 * (int64_t)y / dib->height,
                         PROGRESS_TOTAL))
            return SPI_ABORT;
        memcpy(spi_dib_row(dib, y), plane + (size_t)y * (size_t)stride, row_bytes);
    }
    return SPI_SUCCESS;
}

/* Each step runs only while result is SPI_SUCCESS, so a failure or a stop by the host falls
   through to the one cleanup at the end. bminfo and bits are passed on only when everything has
   succeeded. */
int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    struct heif_context *context;
    struct heif_image_handle *handle;
    struct heif_image *image = NULL;
    struct heif_decoding_options *options = NULL;
    /* Zeroed so that spi_dib_discard can run even when no DIB was ever created. */
    SpiDib dib = {0};
    int result = open_primary(input, &context, &handle);
    if (result == SPI_SUCCESS && spi_progress(progress, data, 0, PROGRESS_TOTAL))
        result = SPI_ABORT;
    /* The handle may be NULL after a failure, so it is asked only on success. This one flag then
       fixes the decoded layout, the least stride and the DIB's depth, which must agree. */
    int alpha = result == SPI_SUCCESS && heif_image_handle_has_alpha_channel(handle);
    if (result == SPI_SUCCESS) {
        options = heif_decoding_options_alloc();
        if (!options)
            result = SPI_NO_MEMORY;
    }
    if (result == SPI_SUCCESS) {
        /* copy_rows takes one byte per sample, so deeper pictures have to arrive already reduced. */
        options->convert_hdr_to_8bit = 1;
        result = code_for(heif_decode_image(
            handle, &image, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options));
    }
    int stride = 0;
    const uint8_t *plane = NULL;
    if (result == SPI_SUCCESS) {
        /* The DIB takes its size from the decoded image, not from the handle, so it matches the
           plane it is filled from. The plane belongs to the image, which must not be released
           before the rows are copied. */
        plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        int width = heif_image_get_width(image, heif_channel_interleaved);
        int height = heif_image_get_height(image, heif_channel_interleaved);
        /* A stride shorter than a row would make copy_rows read past the plane's rows, and samples
           of another width would be misread as bytes. */
        if (!plane || width <= 0 || height <= 0 || stride < width * (alpha ? 4 : 3) ||
            heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) != 8)
            result = SPI_BROKEN_DATA;
        else
            result = spi_dib_create(&dib, (uint32_t)width, (uint32_t)height, alpha ? 32 : 24);
    }
    if (result == SPI_SUCCESS && spi_progress(progress, data, PROGRESS_TOTAL / 2, PROGRESS_TOTAL))
        result = SPI_ABORT;
    if (result == SPI_SUCCESS)
        result = copy_rows(&dib, plane, stride, progress, data);
    if (result == SPI_SUCCESS) {
        spi_dib_swap_red_blue(&dib);
        /* Associated colours have already been multiplied by alpha; treating them as straight
           would apply it twice and darken translucent parts. The flag is read from the image, so
           this comes before its release. */
        if (alpha)
            spi_dib_compose_onto_white(&dib, heif_image_is_premultiplied_alpha(image));
        /* The host can still stop here; the finished DIB is then discarded instead of handed over. */
        if (spi_progress(progress, data, PROGRESS_TOTAL, PROGRESS_TOTAL))
            result = SPI_ABORT;
    }
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&dib, bminfo, bits);
    /* After a hand-over the DIB is empty and this frees nothing; on every other path it frees the
       blocks that were allocated. */
    spi_dib_discard(&dib);
    if (image)
        heif_image_release(image);
    if (options)
        heif_decoding_options_free(options);
    close_primary(context, handle);
    return result;
}
