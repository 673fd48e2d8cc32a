/*
 * ifpnm.spi: a complete, small import plug-in to start yours from. It reads binary PGM (P5)
 * and PPM (P6) pictures, 8 or 16 bits a sample, and hands them back as a bottom-up 24-bit DIB
 * (16-bit samples rounded to 8). Build it with one line, from the folder that holds spi.h:
 *
 *   cc -shared -fPIC -O2 -fvisibility=hidden -I . -o ifpnm.spi template/ifpnm.c
 *
 * Everything not marked SPI_EXPORT stays inside the plug-in.
 */
#include <stdint.h>
#include <string.h>

#include "spi.h"

/* 0: an import plug-in; 1: its name; then each extension with the name of its format. */
static const char *const texts[] = {
    "00IN", "PNM template plug-in 1.0", "*.pgm", "PGM picture", "*.ppm", "PPM picture",
};

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char *buf, int32_t buflen)
{
    if (infono < 0 || infono >= (int32_t)(sizeof texts / sizeof *texts) || !buf || buflen <= 0)
        return 0;
    size_t length = strlen(texts[infono]);
    if (length > (size_t)buflen - 1)
        length = (size_t)buflen - 1;
    memcpy(buf, texts[infono], length);
    buf[length] = '\0';
    return (int32_t)length;
}

/* Looks at the data, never at the name: the host asks every plug-in about every file. */
SPI_EXPORT int32_t IsSupported(const char *filename, const void *data)
{
    const unsigned char *bytes = data;
    (void)filename;
    return bytes && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6') &&
           (bytes[2] == ' ' || bytes[2] == '\t' || bytes[2] == '\n' || bytes[2] == '\r');
}

typedef struct Pnm {
    uint32_t width, height, maxval, channels;
    const unsigned char *pixels; /* the first sample */
} Pnm;

static int is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* One decimal number of the header, skipping white space and # comments; 0 when malformed. */
static int read_number(const unsigned char *data, size_t size, size_t *at, uint32_t *value)
{
    while (*at < size && (is_space(data[*at]) || data[*at] == '#')) {
        if (data[*at] == '#')
            while (*at < size && data[*at] != '\n')
                ++*at;
        else
            ++*at;
    }
    uint64_t number = 0;
    size_t digits = 0;
    while (*at < size && data[*at] >= '0' && data[*at] <= '9' && digits < 10) {
        number = number * 10 + (uint64_t)(data[*at] - '0');
        ++*at;
        ++digits;
    }
    if (digits == 0 || number > 0xffffffffu)
        return 0;
    *value = (uint32_t)number;
    return 1;
}

/* Reads the header and checks that the data holds every sample it announces. */
static int parse(const char *buf, int32_t len, uint32_t flag, Pnm *pnm)
{
    if ((flag & 1) == 0)
        return SPI_NOT_IMPLEMENTED; /* ZAF always hands over the bytes in memory */
    const unsigned char *data = (const unsigned char *)buf;
    size_t size = len > 0 ? (size_t)len : 0;
    if (!data || size < 3 || !IsSupported("", data))
        return SPI_UNKNOWN_FORMAT;
    size_t at = 2;
    if (!read_number(data, size, &at, &pnm->width) || !read_number(data, size, &at, &pnm->height) ||
        !read_number(data, size, &at, &pnm->maxval) || at >= size || !is_space(data[at]))
        return SPI_BROKEN_DATA;
    ++at; /* the single white space before the samples */
    if (pnm->width == 0 || pnm->height == 0 || pnm->maxval == 0 || pnm->maxval > 65535)
        return SPI_BROKEN_DATA;
    if ((uint64_t)pnm->width * pnm->height > ((uint64_t)1 << 28))
        return SPI_NO_MEMORY; /* more than the host takes */
    pnm->channels = data[1] == '6' ? 3 : 1;
    uint64_t needed =
        (uint64_t)pnm->width * pnm->height * pnm->channels * (pnm->maxval > 255 ? 2 : 1);
    if (needed > size - at)
        return SPI_BROKEN_DATA;
    pnm->pixels = data + at;
    return SPI_SUCCESS;
}

SPI_EXPORT int32_t GetPictureInfo(const char *buf, int32_t len, uint32_t flag, PictureInfo *info)
{
    if (!info)
        return SPI_INTERNAL_ERROR;
    Pnm pnm;
    int result = parse(buf, len, flag, &pnm);
    if (result != SPI_SUCCESS)
        return result;
    memset(info, 0, sizeof *info);
    info->width = (int32_t)pnm.width;
    info->height = (int32_t)pnm.height;
    info->colorDepth = 24;
    return SPI_SUCCESS;
}

/* A sample scaled to 0..255, rounded. */
static uint8_t sample(const Pnm *pnm, const unsigned char *at)
{
    uint32_t value = pnm->maxval > 255 ? (uint32_t)(at[0] << 8 | at[1]) : at[0];
    if (value > pnm->maxval)
        value = pnm->maxval;
    return (uint8_t)((value * 255u + pnm->maxval / 2) / pnm->maxval);
}

SPI_EXPORT int32_t GetPicture(const char *buf, int32_t len, uint32_t flag, HLOCAL *bminfo,
                              HLOCAL *bits, SPI_PROGRESS progress, intptr_t data)
{
    if (!bminfo || !bits)
        return SPI_INTERNAL_ERROR;
    *bminfo = 0;
    *bits = 0;
    Pnm pnm;
    int result = parse(buf, len, flag, &pnm);
    if (result != SPI_SUCCESS)
        return result;

    /* Two blocks from the host: the header (no colour table for 24 bits) and the rows, each
       padded to a multiple of 4 bytes. */
    size_t stride = ((size_t)pnm.width * 3 + 3) / 4 * 4;
    HLOCAL info_handle = LocalAlloc(LHND, sizeof(BITMAPINFOHEADER));
    HLOCAL bits_handle = LocalAlloc(LHND, stride * pnm.height);
    BITMAPINFOHEADER *header = info_handle ? LocalLock(info_handle) : NULL;
    uint8_t *rows = bits_handle ? LocalLock(bits_handle) : NULL;
    if (!header || !rows) {
        result = SPI_NO_MEMORY;
        goto fail;
    }
    header->biSize = sizeof *header;
    header->biWidth = (int32_t)pnm.width;
    header->biHeight = (int32_t)pnm.height; /* positive: the last row of the picture first */
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biCompression = BI_RGB;

    size_t bytes_per_sample = pnm.maxval > 255 ? 2 : 1;
    const unsigned char *in = pnm.pixels;
    for (uint32_t y = 0; y < pnm.height; ++y) {
        /* Ask the host now and then whether to go on; non-zero means stop. */
        if (progress && y % 64 == 0 && progress((int32_t)y, (int32_t)pnm.height, data) != 0) {
            result = SPI_ABORT;
            goto fail;
        }
        uint8_t *out = rows + (size_t)(pnm.height - 1 - y) * stride;
        for (uint32_t x = 0; x < pnm.width; ++x, out += 3) {
            uint8_t r = sample(&pnm, in);
            in += bytes_per_sample;
            uint8_t g = r, b = r;
            if (pnm.channels == 3) {
                g = sample(&pnm, in);
                in += bytes_per_sample;
                b = sample(&pnm, in);
                in += bytes_per_sample;
            }
            out[0] = b; /* a DIB holds blue, green, red */
            out[1] = g;
            out[2] = r;
        }
    }
    if (progress && progress((int32_t)pnm.height, (int32_t)pnm.height, data) != 0) {
        result = SPI_ABORT;
        goto fail;
    }
    /* Success: both blocks belong to the host now. */
    LocalUnlock(info_handle);
    LocalUnlock(bits_handle);
    *bminfo = info_handle;
    *bits = bits_handle;
    return SPI_SUCCESS;

fail: /* a failure hands nothing over */
    if (info_handle)
        LocalFree(info_handle);
    if (bits_handle)
        LocalFree(bits_handle);
    return result;
}
