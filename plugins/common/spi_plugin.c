#define _POSIX_C_SOURCE 200809L /* open flags, ssize_t */

#include "spi_plugin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A file larger than this is not a picture we read. */
#define SPI_MAX_FILE_BYTES ((uint64_t)1 << 30)

static int read_all(int fd, uint8_t *target, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, target + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        done += (size_t)got;
    }
    return 1;
}

static int read_file(SpiInput *input, const char *path, int32_t offset)
{
    if (offset < 0)
        return SPI_FILE_READ_ERROR;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SPI_FILE_READ_ERROR;
    struct stat status;
    int result = SPI_FILE_READ_ERROR;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < offset)
        goto done;
    uint64_t size = (uint64_t)status.st_size - (uint64_t)offset;
    if (size > SPI_MAX_FILE_BYTES) {
        result = SPI_NO_MEMORY;
        goto done;
    }
    if (lseek(fd, offset, SEEK_SET) != offset)
        goto done;
    uint8_t *buffer = malloc(size ? size : 1);
    if (!buffer) {
        result = SPI_NO_MEMORY;
        goto done;
    }
    if (!read_all(fd, buffer, size)) {
        free(buffer);
        goto done;
    }
    input->data = buffer;
    input->size = size;
    input->owned = buffer;
    result = SPI_SUCCESS;
done:
    close(fd);
    return result;
}

int spi_input_open(SpiInput *input, const char *buf, int32_t len, uint32_t flag)
{
    memset(input, 0, sizeof *input);
    if (!buf)
        return (flag & 1) ? SPI_BROKEN_DATA : SPI_FILE_READ_ERROR;
    if ((flag & 1) == 0)
        return read_file(input, buf, len);
    if (len < 0)
        return SPI_BROKEN_DATA;
    input->data = (const uint8_t *)buf;
    input->size = (size_t)len;
    return SPI_SUCCESS;
}

void spi_input_close(SpiInput *input)
{
    free(input->owned);
    memset(input, 0, sizeof *input);
}

int spi_size_allowed(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX &&
           width <= SPI_MAX_PIXELS / height;
}

int spi_dib_create(SpiDib *dib, uint32_t width, uint32_t height, int bit_count)
{
    memset(dib, 0, sizeof *dib);
    if (width == 0 || height == 0)
        return SPI_BROKEN_DATA;
    if (!spi_size_allowed(width, height))
        return SPI_NO_MEMORY;
    /* Within the cap, width * 32 and stride * height cannot overflow 64 bits. */
    uint64_t stride = (((uint64_t)width * (unsigned)bit_count + 31) / 32) * 4;
    uint64_t bits_size = stride * height;
    size_t colors = bit_count == 8 ? 256 : 0;
    size_t info_size = sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD);

    dib->info_handle = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, info_size);
    dib->bits_handle = LocalAlloc(LMEM_MOVEABLE, bits_size);
    if (dib->info_handle)
        dib->header = LocalLock(dib->info_handle);
    if (dib->bits_handle)
        dib->bits = LocalLock(dib->bits_handle);
    if (!dib->header || !dib->bits) {
        spi_dib_discard(dib);
        return SPI_NO_MEMORY;
    }
    dib->stride = stride;
    dib->width = (int32_t)width;
    dib->height = (int32_t)height;
    dib->bit_count = bit_count;
    if (colors)
        dib->colors = (RGBQUAD *)(dib->header + 1);

    BITMAPINFOHEADER *header = dib->header;
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = (int32_t)width;
    header->biHeight = (int32_t)height;
    header->biPlanes = 1;
    header->biBitCount = (uint16_t)bit_count;
    header->biCompression = 0;
    header->biSizeImage = bits_size <= UINT32_MAX ? (uint32_t)bits_size : 0;
    header->biClrUsed = (uint32_t)colors;

    size_t row_bytes = ((size_t)width * (unsigned)bit_count + 7) / 8;
    if (row_bytes < stride)
        for (uint32_t y = 0; y < height; ++y)
            memset(dib->bits + (size_t)y * stride + row_bytes, 0, stride - row_bytes);
    return SPI_SUCCESS;
}

uint8_t *spi_dib_row(const SpiDib *dib, uint32_t y)
{
    return dib->bits + (size_t)((uint32_t)dib->height - 1 - y) * dib->stride;
}

void spi_dib_fill_white(SpiDib *dib)
{
    size_t row_bytes = (size_t)dib->width * (unsigned)dib->bit_count / 8;
    for (int32_t y = 0; y < dib->height; ++y)
        memset(dib->bits + (size_t)y * dib->stride, 0xff, row_bytes);
}

void spi_dib_swap_red_blue(SpiDib *dib)
{
    size_t step = (size_t)dib->bit_count / 8;
    for (int32_t y = 0; y < dib->height; ++y) {
        uint8_t *pixel = dib->bits + (size_t)y * dib->stride;
        for (int32_t x = 0; x < dib->width; ++x, pixel += step) {
            uint8_t red = pixel[0];
            pixel[0] = pixel[2];
            pixel[2] = red;
        }
    }
}

void spi_dib_compose_onto_white(SpiDib *dib, int premultiplied)
{
    for (int32_t y = 0; y < dib->height; ++y) {
        uint8_t *pixel = dib->bits + (size_t)y * dib->stride;
        for (int32_t x = 0; x < dib->width; ++x, pixel += 4) {
            unsigned alpha = pixel[3];
            if (alpha == 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                if (premultiplied) {
                    unsigned value = pixel[c] + (255u - alpha);
                    pixel[c] = (uint8_t)(value > 255 ? 255 : value);
                } else {
                    pixel[c] = spi_over_white(pixel[c], alpha);
                }
            }
            pixel[3] = 255;
        }
    }
}

void spi_dib_hand_over(SpiDib *dib, HLOCAL *bminfo, HLOCAL *bits)
{
    LocalUnlock(dib->info_handle);
    LocalUnlock(dib->bits_handle);
    *bminfo = dib->info_handle;
    *bits = dib->bits_handle;
    memset(dib, 0, sizeof *dib);
}

void spi_dib_discard(SpiDib *dib)
{
    if (dib->info_handle) {
        if (dib->header)
            LocalUnlock(dib->info_handle);
        LocalFree(dib->info_handle);
    }
    if (dib->bits_handle) {
        if (dib->bits)
            LocalUnlock(dib->bits_handle);
        LocalFree(dib->bits_handle);
    }
    memset(dib, 0, sizeof *dib);
}

int spi_progress(SPI_PROGRESS progress, intptr_t data, int64_t done, int64_t total)
{
    if (!progress)
        return 0;
    while (total > INT32_MAX) {
        total /= 2;
        done /= 2;
    }
    return progress((int32_t)done, (int32_t)total, data) != 0;
}

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char *buf, int32_t buflen)
{
    if (infono < 0 || infono >= spi_plugin_text_count || !buf || buflen <= 0)
        return 0;
    const char *text = spi_plugin_texts[infono];
    size_t length = strlen(text);
    if (length > (size_t)buflen - 1)
        length = (size_t)buflen - 1;
    memcpy(buf, text, length);
    buf[length] = '\0';
    return (int32_t)length;
}

SPI_EXPORT int32_t IsSupported(const char *filename, const void *data)
{
    (void)filename; /* the signature decides, whatever the name */
    return data && spi_plugin_recognizes(data, SPI_SIGNATURE_BYTES);
}

SPI_EXPORT int32_t GetPictureInfo(const char *buf, int32_t len, uint32_t flag, PictureInfo *info)
{
    if (!info)
        return SPI_INTERNAL_ERROR;
    SpiInput input;
    int result = spi_input_open(&input, buf, len, flag);
    if (result == SPI_SUCCESS && !spi_plugin_recognizes(input.data, input.size))
        result = SPI_UNKNOWN_FORMAT;
    if (result == SPI_SUCCESS)
        result = spi_plugin_prepare();
    if (result == SPI_SUCCESS) {
        memset(info, 0, sizeof *info);
        result = spi_plugin_describe(&input, info);
    }
    spi_input_close(&input);
    return result;
}

SPI_EXPORT int32_t GetPicture(const char *buf, int32_t len, uint32_t flag, HLOCAL *bminfo,
                              HLOCAL *bits, SPI_PROGRESS progress, intptr_t data)
{
    if (!bminfo || !bits)
        return SPI_INTERNAL_ERROR;
    *bminfo = 0;
    *bits = 0;
    SpiInput input;
    int result = spi_input_open(&input, buf, len, flag);
    if (result == SPI_SUCCESS && !spi_plugin_recognizes(input.data, input.size))
        result = SPI_UNKNOWN_FORMAT;
    if (result == SPI_SUCCESS)
        result = spi_plugin_prepare();
    if (result == SPI_SUCCESS)
        result = spi_plugin_decode(&input, bminfo, bits, progress, data);
    spi_input_close(&input);
    return result;
}

SPI_EXPORT int32_t GetPreview(const char *buf, int32_t len, uint32_t flag, HLOCAL *bminfo,
                              HLOCAL *bits, SPI_PROGRESS progress, intptr_t data)
{
    return GetPicture(buf, len, flag, bminfo, bits, progress, data);
}

SPI_EXPORT int32_t ConfigurationDlg(void *parent, int32_t fnc)
{
    (void)parent;
    (void)fnc;
    return SPI_NOT_IMPLEMENTED;
}
