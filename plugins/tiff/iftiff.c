/*
 * iftiff.spi: the first page of a TIFF through libtiff's RGBA interface, which covers every
 * photometric kind and compression this libtiff was built with. The file is read from memory
 * through TIFFClientOpen and mapped, libtiff's messages are kept quiet, and the page comes out
 * as a 24-bit DIB with transparent pixels composed onto white. Rows are decoded in bands, each a
 * whole number of strips or tiles, so memory stays small and the host sees progress.
 * Grey and RGB pages whose samples the RGBA interface refuses (12-bit and other widths, 32-bit
 * integers, 32- and 64-bit floating point) are read sample by sample from their strips and
 * scaled to 8 bits: integers by their full range, floating point from 0.0 (black) to 1.0 (white).
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(TIFFClientOpenExt)                                                                           \
    X(TIFFClose)                                                                                   \
    X(TIFFGetField)                                                                                \
    X(TIFFGetFieldDefaulted)                                                                       \
    X(TIFFIsTiled)                                                                                 \
    X(TIFFOpenOptionsAlloc)                                                                        \
    X(TIFFOpenOptionsFree)                                                                         \
    X(TIFFOpenOptionsSetErrorHandlerExtR)                                                          \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc)                                                         \
    X(TIFFOpenOptionsSetWarningHandlerExtR)                                                        \
    X(TIFFRGBAImageBegin)                                                                          \
    X(TIFFRGBAImageEnd)                                                                            \
    X(TIFFRGBAImageGet)                                                                            \
    X(TIFFRGBAImageOK)                                                                             \
    X(TIFFReadScanline)                                                                            \
    X(TIFFScanlineSize)
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define TIFFClientOpenExt (spi_codec.TIFFClientOpenExt)
#define TIFFClose (spi_codec.TIFFClose)
#define TIFFGetField (spi_codec.TIFFGetField)
#define TIFFGetFieldDefaulted (spi_codec.TIFFGetFieldDefaulted)
#define TIFFIsTiled (spi_codec.TIFFIsTiled)
#define TIFFOpenOptionsAlloc (spi_codec.TIFFOpenOptionsAlloc)
#define TIFFOpenOptionsFree (spi_codec.TIFFOpenOptionsFree)
#define TIFFOpenOptionsSetErrorHandlerExtR (spi_codec.TIFFOpenOptionsSetErrorHandlerExtR)
#define TIFFOpenOptionsSetMaxSingleMemAlloc (spi_codec.TIFFOpenOptionsSetMaxSingleMemAlloc)
#define TIFFOpenOptionsSetWarningHandlerExtR (spi_codec.TIFFOpenOptionsSetWarningHandlerExtR)
#define TIFFRGBAImageBegin (spi_codec.TIFFRGBAImageBegin)
#define TIFFRGBAImageEnd (spi_codec.TIFFRGBAImageEnd)
#define TIFFRGBAImageGet (spi_codec.TIFFRGBAImageGet)
#define TIFFRGBAImageOK (spi_codec.TIFFRGBAImageOK)
#define TIFFReadScanline (spi_codec.TIFFReadScanline)
#define TIFFScanlineSize (spi_codec.TIFFScanlineSize)

const char *const spi_plugin_texts[] = {
    "00IN", "ZAF TIFF 読み込みプラグイン 1.0 (libtiff)", "*.tif", "TIFF", "*.tiff", "TIFF",
};
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

/* The most libtiff may allocate at once for one file. */
#define MAX_SINGLE_ALLOCATION ((tmsize_t)256 << 20)
/* A band holds about this many pixels, at least one strip or tile row. */
#define BAND_PIXELS ((uint64_t)1 << 20)

typedef struct MemoryFile {
    const uint8_t *data;
    uint64_t size, position;
} MemoryFile;

typedef struct TiffJob {
    MemoryFile file;
    TIFF *tiff;
    TIFFRGBAImage image;
    int image_ready;
    uint32_t width, height;
    uint32_t band_rows;
    uint32_t *band;
    int by_samples; /* read sample by sample instead of through the RGBA interface */
    uint16_t photometric, samples, bits, format, alpha, planar;
    uint8_t *scanline; /* one scanline, or one per sample when the samples lie in planes */
    size_t plane_size;
    SpiDib dib;
} TiffJob;

int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    /* Classic TIFF has the version 42, BigTIFF 43. */
    return (data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43));
}

static tmsize_t read_proc(thandle_t handle, void *target, tmsize_t count)
{
    MemoryFile *file = handle;
    if (count <= 0 || file->position >= file->size)
        return 0;
    uint64_t take = (uint64_t)count;
    if (take > file->size - file->position)
        take = file->size - file->position;
    memcpy(target, file->data + file->position, (size_t)take);
    file->position += take;
    return (tmsize_t)take;
}

static tmsize_t write_proc(thandle_t handle, void *source, tmsize_t count)
{
    (void)handle;
    (void)source;
    (void)count;
    return -1;
}

static toff_t seek_proc(thandle_t handle, toff_t offset, int whence)
{
    MemoryFile *file = handle;
    uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->size : 0;
    if (offset > UINT64_MAX - base)
        return (toff_t)-1;
    file->position = base + offset;
    return file->position;
}

static int close_proc(thandle_t handle)
{
    (void)handle;
    return 0;
}

static toff_t size_proc(thandle_t handle)
{
    return ((MemoryFile *)handle)->size;
}

static int map_proc(thandle_t handle, void **base, toff_t *size)
{
    MemoryFile *file = handle;
    *base = (void *)file->data;
    *size = file->size;
    return 1;
}

static void unmap_proc(thandle_t handle, void *base, toff_t size)
{
    (void)handle;
    (void)base;
    (void)size;
}

static int quiet_handler(TIFF *tiff, void *user_data, const char *module, const char *format,
                         va_list arguments)
{
    (void)tiff;
    (void)user_data;
    (void)module;
    (void)format;
    (void)arguments;
    return 1; /* handled: nothing reaches stderr */
}

/* Whether the page is one the sample reader takes: grey or RGB samples, perhaps with an alpha
   sample, side by side or in planes, in strips, of a width and kind it can scale. */
static int samples_readable(TiffJob *job)
{
    uint16_t extra_count = 0, *extra = NULL;
    job->planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(job->tiff, TIFFTAG_PLANARCONFIG, &job->planar);
    TIFFGetFieldDefaulted(job->tiff, TIFFTAG_SAMPLESPERPIXEL, &job->samples);
    TIFFGetFieldDefaulted(job->tiff, TIFFTAG_BITSPERSAMPLE, &job->bits);
    TIFFGetFieldDefaulted(job->tiff, TIFFTAG_SAMPLEFORMAT, &job->format);
    TIFFGetFieldDefaulted(job->tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!TIFFGetField(job->tiff, TIFFTAG_PHOTOMETRIC, &job->photometric) || TIFFIsTiled(job->tiff))
        return 0;
    if (job->samples == 1)
        job->planar = PLANARCONFIG_CONTIG;
    int colours =
        job->photometric == PHOTOMETRIC_RGB ? 3
        : job->photometric == PHOTOMETRIC_MINISBLACK || job->photometric == PHOTOMETRIC_MINISWHITE
            ? 1
            : 0;
    if (colours == 0 || job->samples < colours || job->samples > colours + 4)
        return 0;
    job->alpha = EXTRASAMPLE_UNSPECIFIED;
    if (job->samples > colours && extra_count > 0 && extra)
        job->alpha = extra[0];
    if (job->format == SAMPLEFORMAT_IEEEFP)
        return job->bits == 32 || job->bits == 64;
    return job->format == SAMPLEFORMAT_UINT && job->bits >= 1 && job->bits <= 32;
}

static int job_open(TiffJob *job, const SpiInput *input)
{
    memset(job, 0, sizeof *job);
    job->file.data = input->data;
    job->file.size = input->size;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return SPI_NO_MEMORY;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, MAX_SINGLE_ALLOCATION);
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet_handler, NULL);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet_handler, NULL);
    job->tiff = TIFFClientOpenExt("", "r", &job->file, read_proc, write_proc, seek_proc, close_proc,
                                  size_proc, map_proc, unmap_proc, options);
    TIFFOpenOptionsFree(options);
    if (!job->tiff)
        return SPI_BROKEN_DATA;

    char message[1024];
    if (!TIFFRGBAImageOK(job->tiff, message)) {
        if (!samples_readable(job))
            return SPI_UNKNOWN_FORMAT;
        job->by_samples = 1;
        TIFFGetField(job->tiff, TIFFTAG_IMAGEWIDTH, &job->width);
        TIFFGetField(job->tiff, TIFFTAG_IMAGELENGTH, &job->height);
        if (job->width == 0 || job->height == 0)
            return SPI_BROKEN_DATA;
        return spi_size_allowed(job->width, job->height) ? SPI_SUCCESS : SPI_NO_MEMORY;
    }
    if (!TIFFRGBAImageBegin(&job->image, job->tiff, 1, message))
        return SPI_BROKEN_DATA;
    job->image_ready = 1;
    job->width = job->image.width;
    job->height = job->image.height;
    if (job->width == 0 || job->height == 0)
        return SPI_BROKEN_DATA;
    if (!spi_size_allowed(job->width, job->height))
        return SPI_NO_MEMORY;
    return SPI_SUCCESS;
}

static void job_close(TiffJob *job)
{
    spi_dib_discard(&job->dib);
    free(job->band);
    free(job->scanline);
    if (job->image_ready)
        TIFFRGBAImageEnd(&job->image);
    if (job->tiff)
        TIFFClose(job->tiff);
}

/* Rows per band: a whole number of strips or tile rows, so that no strip is decoded twice and
   subsampled pictures start each band on a whole block; about a sixteenth of the page, so that
   the host sees progress, and at most about BAND_PIXELS. Pages stored other than top-down come
   in one band: libtiff flips them only within what it is asked for. */
static uint32_t choose_band_rows(TiffJob *job)
{
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(job->tiff, TIFFTAG_ORIENTATION, &orientation);
    uint32_t unit = 0;
    if (TIFFIsTiled(job->tiff))
        TIFFGetField(job->tiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(job->tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    if (orientation != ORIENTATION_TOPLEFT || unit == 0 || unit >= job->height)
        return job->height;
    uint64_t wanted = BAND_PIXELS / job->width;
    if (wanted > job->height / 16)
        wanted = job->height / 16;
    uint64_t rows = wanted / unit * unit;
    if (rows < unit)
        rows = unit;
    return rows >= job->height ? job->height : (uint32_t)rows;
}

/* Copies one band of premultiplied RGBA onto white into the DIB's rows. */
static void place_band(TiffJob *job, uint32_t first_row, uint32_t rows)
{
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t *source = job->band + (size_t)row * job->width;
        uint8_t *target = spi_dib_row(&job->dib, first_row + row);
        for (uint32_t x = 0; x < job->width; ++x, target += 3) {
            uint32_t pixel = source[x];
            unsigned lift = 255u - TIFFGetA(pixel);
            unsigned red = TIFFGetR(pixel) + lift, green = TIFFGetG(pixel) + lift,
                     blue = TIFFGetB(pixel) + lift;
            target[0] = (uint8_t)(blue > 255 ? 255 : blue);
            target[1] = (uint8_t)(green > 255 ? 255 : green);
            target[2] = (uint8_t)(red > 255 ? 255 : red);
        }
    }
}

static int read_bands(TiffJob *job, SPI_PROGRESS progress, intptr_t data)
{
    job->band_rows = choose_band_rows(job);
    job->band = malloc((size_t)job->width * job->band_rows * sizeof *job->band);
    if (!job->band)
        return SPI_NO_MEMORY;
    job->image.req_orientation = ORIENTATION_TOPLEFT;
    for (uint32_t row = 0; row < job->height; row += job->band_rows) {
        if (spi_progress(progress, data, row, job->height))
            return SPI_ABORT;
        uint32_t rows = job->height - row < job->band_rows ? job->height - row : job->band_rows;
        job->image.row_offset = (int)row;
        job->image.col_offset = 0;
        if (!TIFFRGBAImageGet(&job->image, job->band, job->width, rows))
            return SPI_BROKEN_DATA;
        place_band(job, row, rows);
    }
    return spi_progress(progress, data, job->height, job->height) ? SPI_ABORT : SPI_SUCCESS;
}

/* Sample index of a scanline as a value from 0 to 1 (a float outside that range is kept). */
static double sample_at(const TiffJob *job, size_t index)
{
    const uint8_t *line = job->scanline;
    if (job->planar == PLANARCONFIG_SEPARATE) {
        line += job->plane_size * (index % job->samples);
        index /= job->samples;
    }
    if (job->format == SAMPLEFORMAT_IEEEFP) {
        double value;
        if (job->bits == 32) {
            float single;
            memcpy(&single, line + index * 4, 4);
            value = single;
        } else {
            memcpy(&value, line + index * 8, 8);
        }
        return isnan(value) ? 0.0 : value;
    }
    uint32_t raw;
    if (job->bits == 8) {
        raw = line[index];
    } else if (job->bits == 16) {
        uint16_t word;
        memcpy(&word, line + index * 2, 2);
        raw = word;
    } else if (job->bits == 32) {
        memcpy(&raw, line + index * 4, 4);
    } else {
        /* Other widths are packed from the high bit of each byte on, as the file holds them. */
        uint64_t bit = (uint64_t)index * job->bits;
        raw = 0;
        for (unsigned k = 0; k < job->bits; ++k, ++bit)
            raw = raw << 1 | ((line[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return raw / (double)(job->bits == 32 ? UINT32_MAX : (1u << job->bits) - 1u);
}

static uint8_t to_byte(double value)
{
    double scaled = nearbyint(value * 255.0);
    return (uint8_t)(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
}

/* Reads the page scanline by scanline and scales each sample to 8 bits, alpha onto white. */
static int read_samples(TiffJob *job, SPI_PROGRESS progress, intptr_t data)
{
    const int planes = job->planar == PLANARCONFIG_SEPARATE ? job->samples : 1;
    tmsize_t size = TIFFScanlineSize(job->tiff);
    uint64_t needed = ((uint64_t)job->width * (job->samples / planes) * job->bits + 7) / 8;
    if (size <= 0 || (uint64_t)size < needed)
        return SPI_BROKEN_DATA;
    job->plane_size = (size_t)size;
    job->scanline = malloc(job->plane_size * (size_t)planes);
    if (!job->scanline)
        return SPI_NO_MEMORY;
    int colours = job->photometric == PHOTOMETRIC_RGB ? 3 : 1;
    int has_alpha = job->samples > colours &&
                    (job->alpha == EXTRASAMPLE_ASSOCALPHA || job->alpha == EXTRASAMPLE_UNASSALPHA);
    for (uint32_t row = 0; row < job->height; ++row) {
        if (row % 64 == 0 && spi_progress(progress, data, row, job->height))
            return SPI_ABORT;
        for (int plane = 0; plane < planes; ++plane)
            if (TIFFReadScanline(job->tiff, job->scanline + job->plane_size * (size_t)plane, row,
                                 (uint16_t)plane) < 0)
                return SPI_BROKEN_DATA;
        uint8_t *target = spi_dib_row(&job->dib, row);
        for (uint32_t x = 0; x < job->width; ++x, target += 3) {
            size_t first = (size_t)x * job->samples;
            double colour[3];
            for (int c = 0; c < 3; ++c) {
                double value = sample_at(job, first + (colours == 3 ? (size_t)c : 0));
                colour[c] = job->photometric == PHOTOMETRIC_MINISWHITE ? 1.0 - value : value;
            }
            if (has_alpha) {
                double alpha = sample_at(job, first + (size_t)colours);
                alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
                for (int c = 0; c < 3; ++c)
                    colour[c] =
                        (job->alpha == EXTRASAMPLE_UNASSALPHA ? colour[c] * alpha : colour[c]) +
                        (1.0 - alpha);
            }
            target[0] = to_byte(colour[2]);
            target[1] = to_byte(colour[1]);
            target[2] = to_byte(colour[0]);
        }
    }
    return spi_progress(progress, data, job->height, job->height) ? SPI_ABORT : SPI_SUCCESS;
}

int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    TiffJob job;
    int result = job_open(&job, input);
    if (result == SPI_SUCCESS)
        result = spi_dib_create(&job.dib, job.width, job.height, 24);
    if (result == SPI_SUCCESS)
        result =
            job.by_samples ? read_samples(&job, progress, data) : read_bands(&job, progress, data);
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&job.dib, bminfo, bits);
    job_close(&job);
    return result;
}

int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    TiffJob job;
    int result = job_open(&job, input);
    if (result == SPI_SUCCESS) {
        info->width = (int32_t)job.width;
        info->height = (int32_t)job.height;
        info->colorDepth = 24;
        float x = 0, y = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(job.tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(job.tiff, TIFFTAG_XRESOLUTION, &x) &&
            TIFFGetField(job.tiff, TIFFTAG_YRESOLUTION, &y) && unit != RESUNIT_NONE) {
            double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
            double dpi_x = x * scale + 0.5, dpi_y = y * scale + 0.5;
            info->x_density = dpi_x > 0 && dpi_x < 65535 ? (uint16_t)dpi_x : 0;
            info->y_density = dpi_y > 0 && dpi_y < 65535 ? (uint16_t)dpi_y : 0;
        }
    }
    job_close(&job);
    return result;
}
