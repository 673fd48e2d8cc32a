/*
 * iftiff.spi: the first page of a TIFF through libtiff's RGBA interface, which covers every
 * photometric kind and compression this libtiff was built with. The file is read from memory
 * through TIFFClientOpen and mapped, libtiff's messages are kept quiet, and the page comes out
 * as a 24-bit DIB with transparent pixels composed onto white. Rows are decoded in bands, each a
 * whole number of strips or tiles, so memory stays small and the host sees progress.
 */
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include "spi_plugin.h"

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
    if (!TIFFRGBAImageOK(job->tiff, message))
        return SPI_UNKNOWN_FORMAT;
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

int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    TiffJob job;
    int result = job_open(&job, input);
    if (result == SPI_SUCCESS)
        result = spi_dib_create(&job.dib, job.width, job.height, 24);
    if (result == SPI_SUCCESS)
        result = read_bands(&job, progress, data);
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
