/*
 * ifpng.spi: PNG pictures through libpng. Palette pictures without transparency come out as
 * 8-bit DIBs with their colour table, grey ones as 8-bit with a grey ramp, the rest as 24-bit,
 * or 32-bit where the picture has alpha or a tRNS colour, composed onto white. 16-bit samples
 * are scaled to 8 bits; the gAMA chunk is ignored, as most viewers do. libpng puts blue first
 * (png_set_bgr) except in 16-bit pictures with a tRNS colour, where it skips that step: those
 * are swapped here after decoding.
 */
#include <png.h>
#include <string.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(png_create_info_struct)                                                                      \
    X(png_create_read_struct)                                                                      \
    X(png_destroy_read_struct)                                                                     \
    X(png_error)                                                                                   \
    X(png_get_PLTE)                                                                                \
    X(png_get_bit_depth)                                                                           \
    X(png_get_color_type)                                                                          \
    X(png_get_image_height)                                                                        \
    X(png_get_image_width)                                                                         \
    X(png_get_io_ptr)                                                                              \
    X(png_get_pHYs)                                                                                \
    X(png_get_rowbytes)                                                                            \
    X(png_get_valid)                                                                               \
    X(png_longjmp)                                                                                 \
    X(png_read_info)                                                                               \
    X(png_read_row)                                                                                \
    X(png_read_update_info)                                                                        \
    X(png_set_bgr)                                                                                 \
    X(png_set_expand)                                                                              \
    X(png_set_expand_gray_1_2_4_to_8)                                                              \
    X(png_set_gray_to_rgb)                                                                         \
    X(png_set_interlace_handling)                                                                  \
    X(png_set_keep_unknown_chunks)                                                                 \
    X(png_set_longjmp_fn)                                                                          \
    X(png_set_packing)                                                                             \
    X(png_set_read_fn)                                                                             \
    X(png_set_scale_16)                                                                            \
    X(png_set_user_limits)
/* The defines below send the png_ calls through this table. png_set_longjmp_fn is listed although
   no code here names it: libpng's png_jmpbuf macro expands to a call of it. */
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define png_create_info_struct (spi_codec.png_create_info_struct)
#define png_create_read_struct (spi_codec.png_create_read_struct)
#define png_destroy_read_struct (spi_codec.png_destroy_read_struct)
#define png_error (spi_codec.png_error)
#define png_get_PLTE (spi_codec.png_get_PLTE)
#define png_get_bit_depth (spi_codec.png_get_bit_depth)
#define png_get_color_type (spi_codec.png_get_color_type)
#define png_get_image_height (spi_codec.png_get_image_height)
#define png_get_image_width (spi_codec.png_get_image_width)
#define png_get_io_ptr (spi_codec.png_get_io_ptr)
#define png_get_pHYs (spi_codec.png_get_pHYs)
#define png_get_rowbytes (spi_codec.png_get_rowbytes)
#define png_get_valid (spi_codec.png_get_valid)
#define png_longjmp (spi_codec.png_longjmp)
#define png_read_info (spi_codec.png_read_info)
#define png_read_row (spi_codec.png_read_row)
#define png_read_update_info (spi_codec.png_read_update_info)
#define png_set_bgr (spi_codec.png_set_bgr)
#define png_set_expand (spi_codec.png_set_expand)
#define png_set_expand_gray_1_2_4_to_8 (spi_codec.png_set_expand_gray_1_2_4_to_8)
#define png_set_gray_to_rgb (spi_codec.png_set_gray_to_rgb)
#define png_set_interlace_handling (spi_codec.png_set_interlace_handling)
#define png_set_keep_unknown_chunks (spi_codec.png_set_keep_unknown_chunks)
#define png_set_longjmp_fn (spi_codec.png_set_longjmp_fn)
#define png_set_packing (spi_codec.png_set_packing)
#define png_set_read_fn (spi_codec.png_set_read_fn)
#define png_set_scale_16 (spi_codec.png_set_scale_16)
#define png_set_user_limits (spi_codec.png_set_user_limits)

const char *const spi_plugin_texts[] = {
    "00IN",
    "ZAF PNG 読み込みプラグイン 1.0 (libpng " PNG_LIBPNG_VER_STRING ")",
    "*.png",
    "PNG",
};
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

/* Rows between two progress reports. */
#define PROGRESS_ROWS 32

/* State of one picture, shared by all the steps from job_open to job_close. It lives in the frame
   of describe or decode and not in the functions that call setjmp, so its fields keep their values
   when libpng jumps out after an error. */
typedef struct PngJob {
    png_structp png;
    png_infop info;
    /* The caller's bytes, borrowed and not freed here. */
    const uint8_t *data;
    /* position is the next byte to read and doesn't pass size; read_from_memory relies on that for
       its subtraction. */
    size_t size, position;
    uint32_t width, height;
    int bit_count;  /* of the DIB: 8, 24 or 32 */
    int is_palette; /* 8-bit output from PLTE rather than a grey ramp */
    /* 1 for an ordinary picture, 7 for an interlaced one. */
    int passes;
    int swap_afterwards; /* red and blue still to be swapped after decoding */
    /* Stay 0 if the file states no usable density. */
    int32_t x_pels_per_meter, y_pels_per_meter;
    SpiDib dib;
} PngJob;

int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    /* The eight bytes every PNG file starts with; compared here, as IsSupported must not need
       the codec library. */
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return size >= 8 && memcmp(data, signature, sizeof signature) == 0;
}

/* Jumps to the setjmp made last, in read_header or read_rows, which then returns SPI_BROKEN_DATA.
   It must not return to its caller, because libpng can't go on after an error. */
static void on_png_error(png_structp png, png_const_charp message)
{
    (void)message;
    png_longjmp(png, 1);
}

/* Warnings are dropped and decoding goes on. */
static void on_png_warning(png_structp png, png_const_charp message)
{
    (void)png;
    (void)message;
}

/* libpng expects exactly count bytes and has no way to be told of a short read, so a file that
   ends too soon is raised as an error. */
static void read_from_memory(png_structp png, png_bytep target, size_t count)
{
    PngJob *job = png_get_io_ptr(png);
    /* Compared with what is left, as position + count could overflow. With 10 bytes left and 12
       asked for, png_error jumps away and the copy below isn't reached. */
    if (count > job->size - job->position)
        png_error(png, "truncated");
    memcpy(target, job->data + job->position, count);
    job->position += count;
}

/* Creates libpng's two structures and sets the rules for reading; nothing is read from the file
   yet. On failure the caller still has to call job_close. */
static int job_open(PngJob *job, const SpiInput *input)
{
    /* Cleared first, so that job_close can tell by null pointers how far the opening got. */
    memset(job, 0, sizeof *job);
    job->data = input->data;
    job->size = input->size;
    /* libpng compares the version string with its own and returns null if the two don't fit
       together, so that case also ends in SPI_NO_MEMORY. */
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, on_png_error, on_png_warning);
    if (!job->png)
        return SPI_NO_MEMORY;
    job->info = png_create_info_struct(job->png);
    if (!job->info)
        return SPI_NO_MEMORY;
    /* Makes job the I/O pointer that read_from_memory gets back through png_get_io_ptr. */
    png_set_read_fn(job->png, job, read_from_memory);
    /* Replaces libpng's own limit on each side. Width and height are judged together later, by
       spi_size_allowed in read_header. */
    png_set_user_limits(job->png, (png_uint_32)SPI_MAX_PIXELS, (png_uint_32)SPI_MAX_PIXELS);
    /* Only the ancillary chunks the picture needs are read: libpng takes room for a whole chunk
     * of some others (sPLT) at the length the file states, however short the file is. */
    static const png_byte needed[] = {'t', 'R', 'N', 'S', '\0', 'p', 'H', 'Y', 's', '\0'};
    /* The order matters, as the later call wins: first all ancillary chunks are turned off (-1),
       then the two named ones are given back their normal handling. The names stand five bytes
       apart, each with its closing zero, and 2 is the number of names. */
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, NULL, -1);
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_AS_DEFAULT, needed, 2);
    return SPI_SUCCESS;
}

/* Fits after any failure in job_open or later. png_destroy_read_struct frees the info structure
   along with the reader, so it is passed only if it was made. */
static void job_close(PngJob *job)
{
    spi_dib_discard(&job->dib);
    if (job->png)
        png_destroy_read_struct(&job->png, job->info ? &job->info : NULL, NULL);
}

/* Chooses the DIB and the transforms that produce its rows. */
static void choose_output(PngJob *job)
{
    png_structp png = job->png;
    png_infop info = job->info;
    /* These are the file's own values, asked for before any transform is set; the choices below
       depend on that. */
    int color_type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    int has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    /* Scales with rounding instead of just dropping the low byte. */
    if (depth == 16)
        png_set_scale_16(png);
    /* The DIB keeps the indexes and the colour table. Packing spreads indexes of 1, 2 or 4 bits to
       one per byte: 100 pixels of 4 bits become a row of 100 bytes. */
    if (color_type == PNG_COLOR_TYPE_PALETTE && !has_trns) {
        job->bit_count = 8;
        job->is_palette = 1;
        png_set_packing(png);
    } else if (color_type == PNG_COLOR_TYPE_GRAY && !has_trns) {
        /* Small samples are scaled, not just unpacked, so that they fit the grey ramp: a 1-bit 1
           becomes 255, a 2-bit 2 becomes 170. */
        job->bit_count = 8;
        png_set_expand_gray_1_2_4_to_8(png);
    } else {
        png_set_expand(png); /* palette to RGB, grey to 8 bits, tRNS to alpha */
        /* Grey pictures that reach this branch have alpha or a tRNS colour and need three colour
           samples for a 32-bit DIB. Colour pictures aren't changed by it. */
        png_set_gray_to_rgb(png);
        if (depth == 16 && has_trns)
            job->swap_afterwards = 1;
        else
            png_set_bgr(png);
        /* A palette with tRNS or grey with alpha gives 32, plain RGB gives 24. read_header checks
           this choice against the row length libpng works out. */
        job->bit_count = (has_trns || (color_type & PNG_COLOR_MASK_ALPHA)) ? 32 : 24;
    }
    /* Makes libpng spread the passes of an interlaced picture over full rows. It returns the
       number of passes and has to be called before png_read_update_info. */
    job->passes = png_set_interlace_handling(png);
}

/* Takes the density only if it is in pixels per metre; with an unknown unit pHYs gives just the
   shape of a pixel. Values beyond INT32_MAX are left out because the DIB header's fields are
   signed. Otherwise both fields stay 0. */
static void read_density(PngJob *job)
{
    png_uint_32 x, y;
    int unit;
    if (png_get_pHYs(job->png, job->info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER &&
        x <= INT32_MAX && y <= INT32_MAX) {
        job->x_pels_per_meter = (int32_t)x;
        job->y_pels_per_meter = (int32_t)y;
    }
}

/* Reads the chunks before the pixels and sets up the transforms. Everything it touches lives
   in the job, which job_close frees, so the jump leaves nothing behind. */
static int read_header(PngJob *job)
{
    /* Returns 0 when set and 1 when on_png_error jumps back. It has to stand before the first
       read, as any read may fail. */
    if (setjmp(png_jmpbuf(job->png)))
        return SPI_BROKEN_DATA;
    png_read_info(job->png, job->info);
    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    /* A zero side means a broken file; any other refused size is reported as too large for memory. */
    if (!spi_size_allowed(job->width, job->height))
        return job->width && job->height ? SPI_NO_MEMORY : SPI_BROKEN_DATA;
    /* The transforms must be chosen after png_read_info, which supplies the colour type, and
       before png_read_update_info, which fixes them and works out the new row length. */
    choose_output(job);
    read_density(job);
    png_read_update_info(job->png, job->info);
    /* png_read_row writes this many bytes into a DIB row without knowing its size, so a different
       length could write past the row. 100 pixels of 24 bits must give exactly 300. */
    if (png_get_rowbytes(job->png, job->info) != (size_t)job->width * (unsigned)job->bit_count / 8)
        return SPI_BROKEN_DATA;
    return SPI_SUCCESS;
}

/* Fills the colour table of an 8-bit DIB; the other depths don't come here. */
static void fill_colors(PngJob *job)
{
    RGBQUAD *colors = job->dib.colors;
    if (!job->is_palette) {
        /* In the ramp entry i is the grey i, so the samples serve directly as indexes. */
        for (int i = 0; i < 256; ++i)
            colors[i] = (RGBQUAD){(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
        return;
    }
    png_colorp palette = NULL;
    int count = 0;
    /* If there is no palette, count stays 0 and the loop doesn't run. Only the entries the file
       has are written. */
    png_get_PLTE(job->png, job->info, &palette, &count);
    for (int i = 0; i < count && i < 256; ++i)
        colors[i] = (RGBQUAD){palette[i].blue, palette[i].green, palette[i].red, 0};
}

/* Reads the rows straight into the DIB, which must already exist. A stop or an error leaves it
   partly filled, for job_close to discard. */
static int read_rows(PngJob *job, SPI_PROGRESS progress, intptr_t data)
{
    /* Set again because the jump point made in read_header ended when that function returned. */
    if (setjmp(png_jmpbuf(job->png)))
        return SPI_BROKEN_DATA;
    /* An interlaced picture counts its rows once per pass: 7 passes of 100 rows make 700 steps,
       and row 32 of pass 2 reports 232. */
    int64_t total = (int64_t)job->passes * job->height;
    for (int pass = 0; pass < job->passes; ++pass) {
        for (uint32_t y = 0; y < job->height; ++y) {
            if (y % PROGRESS_ROWS == 0 &&
                spi_progress(progress, data, (int64_t)pass * job->height + y, total))
                return SPI_ABORT;
            /* In an interlaced picture each pass adds only its own pixels to a row and leaves the
               others alone. So each pass must get the same DIB row again, with the earlier pixels
               still in it. */
            png_read_row(job->png, spi_dib_row(&job->dib, y), NULL);
        }
    }
    return spi_progress(progress, data, total, total) ? SPI_ABORT : SPI_SUCCESS;
}

/* The header comes first, as it decides the size and depth of the DIB; the colour table and
   density are set before the rows. Each step runs only if the one before succeeded, and job_close
   runs in any case. */
int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    PngJob job;
    int result = job_open(&job, input);
    if (result == SPI_SUCCESS)
        result = read_header(&job);
    if (result == SPI_SUCCESS)
        result = spi_dib_create(&job.dib, job.width, job.height, job.bit_count);
    if (result == SPI_SUCCESS) {
        job.dib.header->biXPelsPerMeter = job.x_pels_per_meter;
        job.dib.header->biYPelsPerMeter = job.y_pels_per_meter;
        if (job.bit_count == 8)
            fill_colors(&job);
        result = read_rows(&job, progress, data);
    }
    if (result == SPI_SUCCESS) {
        /* Only for the 16-bit pictures where choose_output left out png_set_bgr; otherwise the
           rows already have blue first. */
        if (job.swap_afterwards)
            spi_dib_swap_red_blue(&job.dib);
        /* PNG stores colours not multiplied by the alpha, hence the 0. */
        if (job.bit_count == 32)
            spi_dib_compose_onto_white(&job.dib, 0);
        spi_dib_hand_over(&job.dib, bminfo, bits);
    }
    /* Runs after the hand-over too, so spi_dib_hand_over has to leave nothing in the job's DIB
       that the host now owns. */
    job_close(&job);
    return result;
}

/* An inch is 0.0254 m, so the value is multiplied by 254 and divided by 10000, with 5000 added to
   round: 2835 gives 725090 / 10000 = 72, and 3780 gives 96. Results above 65535 are cut to fit the
   16-bit field; 0 stays 0. */
static uint16_t dots_per_inch(int32_t pels_per_meter)
{
    int64_t dpi = ((int64_t)pels_per_meter * 254 + 5000) / 10000;
    return dpi > UINT16_MAX ? UINT16_MAX : (uint16_t)dpi;
}

/* Runs the same opening and header steps as decoding, so both agree on size and depth, but reads
   no rows and makes no DIB. info is written on success only. */
int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    PngJob job;
    int result = job_open(&job, input);
    if (result == SPI_SUCCESS)
        result = read_header(&job);
    if (result == SPI_SUCCESS) {
        info->width = (int32_t)job.width;
        info->height = (int32_t)job.height;
        /* Stays 0 if the file gave no density in metres. */
        info->x_density = dots_per_inch(job.x_pels_per_meter);
        info->y_density = dots_per_inch(job.y_pels_per_meter);
        info->colorDepth = (int16_t)job.bit_count;
    }
    job_close(&job);
    return result;
}
