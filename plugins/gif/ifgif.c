/*
 * ifgif.spi: the first frame of a GIF through giflib, on its logical screen. Where the frame
 * covers the screen and has no transparent colour it comes out as an 8-bit DIB with the frame's
 * colour table; otherwise as 24-bit, the transparent pixels and the screen outside the frame
 * white. A file with neither a global nor a local colour table is drawn with a table of our own,
 * as the format leaves to the decoder: black and white first, as it recommends, then a grey ramp
 * (index i is grey i), so a bilevel picture comes out black on white and a grey one as grey.
 */
#include <gif_lib.h>
#include <stdlib.h>
#include <string.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(DGifCloseFile)                                                                               \
    X(DGifExtensionToGCB)                                                                          \
    X(DGifGetExtension)                                                                            \
    X(DGifGetExtensionNext)                                                                        \
    X(DGifGetImageDesc)                                                                            \
    X(DGifGetLine)                                                                                 \
    X(DGifGetRecordType)                                                                           \
    X(DGifOpen)
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define DGifCloseFile (spi_codec.DGifCloseFile)
#define DGifExtensionToGCB (spi_codec.DGifExtensionToGCB)
#define DGifGetExtension (spi_codec.DGifGetExtension)
#define DGifGetExtensionNext (spi_codec.DGifGetExtensionNext)
#define DGifGetImageDesc (spi_codec.DGifGetImageDesc)
#define DGifGetLine (spi_codec.DGifGetLine)
#define DGifGetRecordType (spi_codec.DGifGetRecordType)
#define DGifOpen (spi_codec.DGifOpen)

#define STRINGIFY(x) #x
#define VERSION_TEXT(major, minor, release)                                                        \
    STRINGIFY(major) "." STRINGIFY(minor) "." STRINGIFY(release)

const char *const spi_plugin_texts[] = {
    "00IN",
    "ZAF GIF 読み込みプラグイン 1.0 (giflib " VERSION_TEXT(GIFLIB_MAJOR, GIFLIB_MINOR,
                                                           GIFLIB_RELEASE) ")",
    "*.gif",
    "GIF",
};
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

#define PROGRESS_ROWS 32
#define NO_TRANSPARENCY (-1)

typedef struct MemoryReader {
    const uint8_t *data;
    size_t size, position;
} MemoryReader;

typedef struct GifJob {
    MemoryReader reader;
    GifFileType *gif;
    int transparent; /* the transparent colour index, or NO_TRANSPARENCY */
    const ColorMapObject *colors;
    ColorMapObject default_map; /* for a file without a colour table */
    GifColorType default_colors[256];
    uint8_t *line;
    SpiDib dib;
} GifJob;

int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    return size >= 6 && (memcmp(data, "GIF87a", 6) == 0 || memcmp(data, "GIF89a", 6) == 0);
}

static int read_from_memory(GifFileType *gif, GifByteType *target, int count)
{
    MemoryReader *reader = gif->UserData;
    size_t left = reader->size - reader->position;
    size_t take = count < 0 ? 0 : (size_t)count;
    if (take > left)
        take = left;
    memcpy(target, reader->data + reader->position, take);
    reader->position += take;
    return (int)take;
}

static int code_for(int gif_error)
{
    return gif_error == D_GIF_ERR_NOT_ENOUGH_MEM ? SPI_NO_MEMORY : SPI_BROKEN_DATA;
}

static int job_open(GifJob *job, const SpiInput *input)
{
    memset(job, 0, sizeof *job);
    job->reader.data = input->data;
    job->reader.size = input->size;
    job->transparent = NO_TRANSPARENCY;
    int error = 0;
    job->gif = DGifOpen(&job->reader, read_from_memory, &error);
    if (!job->gif)
        return code_for(error);
    if (job->gif->SWidth <= 0 || job->gif->SHeight <= 0)
        return SPI_BROKEN_DATA;
    if (!spi_size_allowed((uint64_t)job->gif->SWidth, (uint64_t)job->gif->SHeight))
        return SPI_NO_MEMORY;
    return SPI_SUCCESS;
}

static void job_close(GifJob *job)
{
    spi_dib_discard(&job->dib);
    free(job->line);
    if (job->gif)
        DGifCloseFile(job->gif, NULL);
}

static void read_control_extension(GifJob *job, const GifByteType *extension)
{
    GraphicsControlBlock control;
    if (extension[0] >= 4 && DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK)
        job->transparent = control.TransparentColor;
}

/* The colour table of a file that has none: black, white, then grey i at index i. */
static const ColorMapObject *default_colors(GifJob *job)
{
    for (int i = 0; i < 256; ++i) {
        GifByteType grey = (GifByteType)(i == 1 ? 255 : i);
        job->default_colors[i] = (GifColorType){grey, grey, grey};
    }
    job->default_map.ColorCount = 256;
    job->default_map.BitsPerPixel = 8;
    job->default_map.SortFlag = false;
    job->default_map.Colors = job->default_colors;
    return &job->default_map;
}

/* Skips to the first image descriptor and reads it, keeping the transparent colour of the
   graphic control extension before it. */
static int find_first_image(GifJob *job)
{
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(job->gif, &type) != GIF_OK)
            return code_for(job->gif->Error);
        if (type == TERMINATE_RECORD_TYPE)
            return SPI_BROKEN_DATA;
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code;
        GifByteType *extension;
        if (DGifGetExtension(job->gif, &code, &extension) != GIF_OK)
            return code_for(job->gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && extension)
            read_control_extension(job, extension);
        while (extension) {
            if (DGifGetExtensionNext(job->gif, &extension) != GIF_OK)
                return code_for(job->gif->Error);
        }
    }
    if (DGifGetImageDesc(job->gif) != GIF_OK)
        return code_for(job->gif->Error);

    const GifImageDesc *image = &job->gif->Image;
    if (image->Width <= 0 || image->Height <= 0)
        return SPI_BROKEN_DATA;
    if (!spi_size_allowed((uint64_t)image->Width, (uint64_t)image->Height))
        return SPI_NO_MEMORY;
    job->colors = image->ColorMap ? image->ColorMap : job->gif->SColorMap;
    if (!job->colors)
        job->colors = default_colors(job);
    if (job->colors->ColorCount <= 0 || job->colors->ColorCount > 256)
        return SPI_BROKEN_DATA;
    if (job->transparent >= job->colors->ColorCount)
        job->transparent = NO_TRANSPARENCY;
    return SPI_SUCCESS;
}

static int frame_covers_screen(const GifJob *job)
{
    const GifImageDesc *image = &job->gif->Image;
    return image->Left == 0 && image->Top == 0 && image->Width >= job->gif->SWidth &&
           image->Height >= job->gif->SHeight;
}

static int create_dib(GifJob *job)
{
    int palette = job->transparent == NO_TRANSPARENCY && frame_covers_screen(job);
    int result = spi_dib_create(&job->dib, (uint32_t)job->gif->SWidth, (uint32_t)job->gif->SHeight,
                                palette ? 8 : 24);
    if (result != SPI_SUCCESS)
        return result;
    if (palette) {
        for (int i = 0; i < job->colors->ColorCount; ++i) {
            const GifColorType *color = &job->colors->Colors[i];
            job->dib.colors[i] = (RGBQUAD){color->Blue, color->Green, color->Red, 0};
        }
    } else {
        spi_dib_fill_white(&job->dib);
    }
    job->line = malloc((size_t)job->gif->Image.Width);
    return job->line ? SPI_SUCCESS : SPI_NO_MEMORY;
}

/* Puts one decoded line of the frame onto the screen: row is counted within the frame. */
static int place_line(GifJob *job, int row)
{
    const GifImageDesc *image = &job->gif->Image;
    int count = job->colors->ColorCount;
    for (int x = 0; x < image->Width; ++x)
        if (job->line[x] >= count)
            return SPI_BROKEN_DATA;
    int64_t y = (int64_t)image->Top + row;
    if (y >= job->gif->SHeight || image->Left >= job->gif->SWidth)
        return SPI_SUCCESS;
    int visible = job->gif->SWidth - image->Left;
    if (visible > image->Width)
        visible = image->Width;
    uint8_t *target = spi_dib_row(&job->dib, (uint32_t)y);
    if (job->dib.bit_count == 8) {
        memcpy(target, job->line, (size_t)visible);
        return SPI_SUCCESS;
    }
    target += (size_t)image->Left * 3;
    for (int x = 0; x < visible; ++x, target += 3) {
        int index = job->line[x];
        if (index == job->transparent)
            continue;
        const GifColorType *color = &job->colors->Colors[index];
        target[0] = color->Blue;
        target[1] = color->Green;
        target[2] = color->Red;
    }
    return SPI_SUCCESS;
}

/* The frame row of the n-th line in the file: interlaced frames come in four passes. */
static int frame_row(const GifImageDesc *image, int line)
{
    if (!image->Interlace)
        return line;
    static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        int rows = starts[pass] < image->Height
                       ? (image->Height - starts[pass] + steps[pass] - 1) / steps[pass]
                       : 0;
        if (line < rows)
            return starts[pass] + line * steps[pass];
        line -= rows;
    }
    return -1;
}

static int read_lines(GifJob *job, SPI_PROGRESS progress, intptr_t data)
{
    const GifImageDesc *image = &job->gif->Image;
    for (int line = 0; line < image->Height; ++line) {
        if (line % PROGRESS_ROWS == 0 && spi_progress(progress, data, line, image->Height))
            return SPI_ABORT;
        if (DGifGetLine(job->gif, job->line, image->Width) != GIF_OK)
            return code_for(job->gif->Error);
        int result = place_line(job, frame_row(image, line));
        if (result != SPI_SUCCESS)
            return result;
    }
    return spi_progress(progress, data, image->Height, image->Height) ? SPI_ABORT : SPI_SUCCESS;
}

int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    GifJob job;
    int result = job_open(&job, input);
    if (result == SPI_SUCCESS)
        result = find_first_image(&job);
    if (result == SPI_SUCCESS)
        result = create_dib(&job);
    if (result == SPI_SUCCESS)
        result = read_lines(&job, progress, data);
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&job.dib, bminfo, bits);
    job_close(&job);
    return result;
}

int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    GifJob job;
    int result = job_open(&job, input);
    if (result == SPI_SUCCESS)
        result = find_first_image(&job);
    if (result == SPI_SUCCESS) {
        info->width = job.gif->SWidth;
        info->height = job.gif->SHeight;
        info->colorDepth =
            (job.transparent == NO_TRANSPARENCY && frame_covers_screen(&job)) ? 8 : 24;
    }
    job_close(&job);
    return result;
}
