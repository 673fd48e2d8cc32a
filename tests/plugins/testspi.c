/*
 * One small plug-in, built several times with different settings, each build showing one
 * behaviour the host must handle (see CMakeLists.txt beside this file).
 *
 * It reads "ZTST" files: a 16-byte header, then the colour table, then the rows exactly as a
 * DIB holds them.
 *
 *   0  "ZTST"
 *   4  uint16 width          6  uint16 height
 *   8  uint8  bit count      9  uint8  flags (ZTST_* below)
 *  10  uint16 colours       12  uint32 reserved
 *  16  colours x 4 bytes of RGBQUAD, then the rows, each padded to 4 bytes
 *
 * Every call is appended to the file named by the environment variable ZAF_TEST_SPI_LOG, one
 * line each: "<plug-in id> <call> <details>", so a test sees which plug-in was asked what, in
 * which order.
 *
 * Settings (macros of the build's own testspi_config.h):
 *   PLUGIN_ID     the name in the log                        PLUGIN_VERSION  text 0
 *   EXTENSIONS    the texts 2, 3, ... as C strings, NULL-terminated
 *   NO_PLUGININFO leave GetPluginInfo out                    NO_GETPICTURE   leave GetPicture out
 *   ARCHIVE       export the archive calls instead of the picture calls
 *   LIAR          honour the ZTST_LIE_* and ZTST_LEAK flags of the file
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "spi.h"
#include "testspi_config.h"

#ifndef PLUGIN_ID
#define PLUGIN_ID "test"
#endif
#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION "00IN"
#endif
#ifndef EXTENSIONS
#define EXTENSIONS "*.tst", "ZTST test picture"
#endif

#define ZTST_TOP_DOWN 0x01    /* store a negative biHeight */
#define ZTST_TEXT_INFO 0x02   /* hand over text information from GetPictureInfo */
#define ZTST_LIE_HEIGHT 0x04  /* the header claims 1000 rows more than the bits block holds */
#define ZTST_LIE_INFO 0x08    /* the info block is shorter than a BITMAPINFOHEADER */
#define ZTST_LIE_HANDLE 0x10  /* the bits handle is one the host never gave out */
#define ZTST_LIE_COLOURS 0x20 /* the header claims more colours than the info block holds */
#define ZTST_LEAK 0x40        /* keep one block of the host's to itself */

#define ZTST_HEADER 16
#define HOST_READABLE 2048

#define EXPORT __attribute__((visibility("default")))

static void log_call(const char *call, const char *format, long a, long b)
{
    const char *path = getenv("ZAF_TEST_SPI_LOG");
    if (!path || !*path)
        return;
    FILE *out = fopen(path, "a");
    if (!out)
        return;
    fprintf(out, "%s %s ", PLUGIN_ID, call);
    fprintf(out, format, a, b);
    fputc('\n', out);
    fclose(out);
}

/* Reads all the bytes the host promises, so a short buffer shows under AddressSanitizer. */
static unsigned checksum_readable(const unsigned char *data)
{
    unsigned sum = 0;
    for (int i = 0; i < HOST_READABLE; ++i)
        sum += data[i];
    return sum;
}

#ifndef NO_PLUGININFO
EXPORT int32_t GetPluginInfo(int32_t infono, char *buf, int32_t buflen)
{
    static const char *const texts[] = {PLUGIN_VERSION, "ZAF test plug-in " PLUGIN_ID, EXTENSIONS,
                                        NULL};
    if (infono < 0 || buflen <= 0)
        return 0;
    for (int i = 0; texts[i]; ++i) {
        if (i == infono) {
            strncpy(buf, texts[i], (size_t)buflen);
            buf[buflen - 1] = '\0';
            return (int32_t)strlen(buf);
        }
    }
    return 0;
}
#endif

EXPORT int32_t IsSupported(const char *filename, const void *data)
{
    const unsigned char *bytes = data;
    unsigned sum = checksum_readable(bytes);
    int ours = memcmp(bytes, "ZTST", 4) == 0;
    log_call("IsSupported", "%ld %ld", ours, (long)(sum != 0));
    (void)filename;
    return ours;
}

#ifdef ARCHIVE

EXPORT int32_t GetArchiveInfo(const char *buf, int32_t len, uint32_t flag, HLOCAL *info)
{
    (void)buf, (void)len, (void)flag, (void)info;
    return SPI_NOT_IMPLEMENTED;
}

EXPORT int32_t GetFileInfo(const char *buf, int32_t len, const char *name, uint32_t flag,
                           void *info)
{
    (void)buf, (void)len, (void)name, (void)flag, (void)info;
    return SPI_NOT_IMPLEMENTED;
}

EXPORT int32_t GetFile(const char *src, int32_t len, char *dest, uint32_t flag,
                       SPI_PROGRESS progress, intptr_t data)
{
    (void)src, (void)len, (void)dest, (void)flag, (void)progress, (void)data;
    return SPI_NOT_IMPLEMENTED;
}

#else

static unsigned read16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

/* 1 when every byte from len up to the 2048 the host promises is zero. */
static int padded_with_zeros(const unsigned char *data, long len)
{
    for (long i = len; i < HOST_READABLE; ++i)
        if (data[i] != 0)
            return 0;
    return 1;
}

struct ztst {
    unsigned width, height, bit_count, flags, colours;
    size_t row_size, bits_size;
    const unsigned char *palette, *bits;
};

static int parse(const unsigned char *data, long len, struct ztst *out)
{
    if (len < ZTST_HEADER || memcmp(data, "ZTST", 4) != 0)
        return SPI_UNKNOWN_FORMAT;
    out->width = read16(data + 4);
    out->height = read16(data + 6);
    out->bit_count = data[8];
    out->flags = data[9];
    out->colours = read16(data + 10);
    out->row_size = ((size_t)out->width * out->bit_count + 31) / 32 * 4;
    out->bits_size = out->row_size * out->height;
    out->palette = data + ZTST_HEADER;
    out->bits = out->palette + 4 * (size_t)out->colours;
    if ((size_t)len < ZTST_HEADER + 4 * (size_t)out->colours + out->bits_size)
        return SPI_BROKEN_DATA;
    return SPI_SUCCESS;
}

EXPORT int32_t GetPictureInfo(const char *buf, int32_t len, uint32_t flag, PictureInfo *info)
{
    const unsigned char *data = (const unsigned char *)buf;
    struct ztst pic;
    log_call("GetPictureInfo", "%ld %ld", len, padded_with_zeros(data, len));
    if (flag != 1)
        return SPI_NOT_IMPLEMENTED;
    int result = parse(data, len, &pic);
    if (result != SPI_SUCCESS)
        return result;
    memset(info, 0, sizeof *info);
    info->width = (int32_t)pic.width;
    info->height = (int32_t)pic.height;
    info->x_density = 72;
    info->y_density = 96;
    info->colorDepth = (int16_t)pic.bit_count;
    if (pic.flags & ZTST_TEXT_INFO) {
        static const char text[] = "作者: ZAF\0after the end";
        info->hInfo = LocalAlloc(LMEM_MOVEABLE, sizeof text);
        char *block = LocalLock(info->hInfo);
        memcpy(block, text, sizeof text);
        LocalUnlock(info->hInfo);
    }
    return SPI_SUCCESS;
}

#ifndef NO_GETPICTURE
static HLOCAL copy_into_block(const void *bytes, size_t size, size_t block_size)
{
    HLOCAL handle = LocalAlloc(LHND, block_size);
    if (!handle)
        return 0;
    memcpy(LocalLock(handle), bytes, size < block_size ? size : block_size);
    LocalUnlock(handle);
    return handle;
}

EXPORT int32_t GetPicture(const char *buf, int32_t len, uint32_t flag, HLOCAL *bminfo, HLOCAL *bits,
                          SPI_PROGRESS progress, intptr_t data)
{
    const unsigned char *bytes = (const unsigned char *)buf;
    struct ztst pic;
    log_call("GetPicture", "%ld %ld", len, padded_with_zeros(bytes, len));
    if (flag != 1)
        return SPI_NOT_IMPLEMENTED;
    int result = parse(bytes, len, &pic);
    if (result != SPI_SUCCESS)
        return result;
    if (progress && progress(0, 0, data) != 0)
        return SPI_ABORT;

    BITMAPINFOHEADER header;
    memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = (int32_t)pic.width;
    header.biHeight = (pic.flags & ZTST_TOP_DOWN) ? -(int32_t)pic.height : (int32_t)pic.height;
    header.biPlanes = 1;
    header.biBitCount = (uint16_t)pic.bit_count;
    header.biClrUsed = pic.colours;
    size_t info_size = sizeof header + 4 * (size_t)pic.colours;
    size_t info_block = info_size;
#ifdef LIAR
    if (pic.flags & ZTST_LIE_HEIGHT)
        header.biHeight += header.biHeight < 0 ? -1000 : 1000;
    if (pic.flags & ZTST_LIE_INFO)
        info_block = 20;
    if (pic.flags & ZTST_LIE_COLOURS)
        header.biClrUsed += 200;
#endif
    unsigned char *info_bytes = malloc(info_size);
    if (!info_bytes)
        return SPI_NO_MEMORY;
    memcpy(info_bytes, &header, sizeof header);
    memcpy(info_bytes + sizeof header, pic.palette, 4 * (size_t)pic.colours);
    *bminfo = copy_into_block(info_bytes, info_size, info_block);
    free(info_bytes);
    *bits = copy_into_block(pic.bits, pic.bits_size, pic.bits_size);
#ifdef LIAR
    if (pic.flags & ZTST_LEAK)
        LocalAlloc(LMEM_FIXED, 16);
    if (pic.flags & ZTST_LIE_HANDLE) {
        LocalFree(*bits);
        *bits = 0x7ffffff0u;
    }
#endif
    if (progress && progress((int32_t)pic.height, (int32_t)pic.height, data) != 0) {
        LocalFree(*bminfo);
        LocalFree(*bits);
        return SPI_ABORT;
    }
    return SPI_SUCCESS;
}
#endif

#endif

EXPORT int32_t ConfigurationDlg(void *parent, int32_t fnc)
{
    (void)parent, (void)fnc;
    return SPI_NOT_IMPLEMENTED;
}
