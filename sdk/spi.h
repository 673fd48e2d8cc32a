/*
 * spi.h - the Susie-style format plug-in interface of ZAF on x86-64 Linux.
 *
 * A plug-in is an ELF shared object named *.spi that exports the functions below with C
 * linkage. The Local* memory functions are provided by the host program: a plug-in links
 * against nothing for them. See README.md beside this file.
 */
#ifndef ZAF_SPI_H
#define ZAF_SPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HLOCAL; /* a host memory block handle; 0 = none */

#pragma pack(push, 1)
typedef struct PictureInfo { /* 26 bytes, as in the Windows interface */
    int32_t left, top, width, height;
    uint16_t x_density, y_density;
    int16_t colorDepth;
    HLOCAL hInfo; /* text information, or 0 */
} PictureInfo;

/* The device-independent bitmap a plug-in returns: the bminfo block holds a BITMAPINFOHEADER
   followed by its colour table, the bits block the rows, each padded to 4 bytes. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; /* positive: bottom-up rows; negative: top-down */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression; /* BI_RGB, BI_RLE8, BI_RLE4 or BI_BITFIELDS, below */
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
} RGBQUAD;

/* The whole bminfo block: the header and, for 1-, 4- and 8-bit pictures, the colour table
   (biClrUsed entries, or 2^biBitCount when biClrUsed is 0). */
typedef struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;
#pragma pack(pop)

/* biCompression values. Hand back BI_RGB rows, or for 16- and 32-bit pictures BI_BITFIELDS
   with its three masks (red, green, blue DWORDs) right after a 40-byte header. The host also
   reads BI_RLE8 and BI_RLE4 runs, but takes the bits block only when it is at least as large as
   the uncompressed rows would be. */
#ifndef BI_RGB
#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3
#endif

/* Marks a function the plug-in exports; build with -fvisibility=hidden so nothing else is. */
#define SPI_EXPORT __attribute__((visibility("default")))

typedef int32_t (*SPI_PROGRESS)(int32_t done, int32_t total, intptr_t data);

/* Return codes of the picture functions. */
#define SPI_SUCCESS 0
#define SPI_NOT_IMPLEMENTED (-1)
#define SPI_ABORT 1
#define SPI_UNKNOWN_FORMAT 2
#define SPI_BROKEN_DATA 3
#define SPI_NO_MEMORY 4
#define SPI_MEMORY_ERROR 5
#define SPI_FILE_READ_ERROR 6
#define SPI_WINDOW_ERROR 7
#define SPI_INTERNAL_ERROR 8

/* Local memory flags. */
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

int32_t GetPluginInfo(int32_t infono, char *buf, int32_t buflen);
int32_t IsSupported(const char *filename, const void *data); /* >= 2048 readable bytes */
int32_t GetPictureInfo(const char *buf, int32_t len, uint32_t flag, PictureInfo *info);
int32_t GetPicture(const char *buf, int32_t len, uint32_t flag, HLOCAL *bminfo, HLOCAL *bits,
                   SPI_PROGRESS progress, intptr_t data);
int32_t GetPreview(const char *buf, int32_t len, uint32_t flag, HLOCAL *bminfo, HLOCAL *bits,
                   SPI_PROGRESS progress, intptr_t data);
int32_t GetArchiveInfo(const char *buf, int32_t len, uint32_t flag, HLOCAL *info);
int32_t GetFileInfo(const char *buf, int32_t len, const char *name, uint32_t flag, void *info);
int32_t GetFile(const char *src, int32_t len, char *dest, uint32_t flag, SPI_PROGRESS progress,
                intptr_t data);
int32_t ConfigurationDlg(void *parent, int32_t fnc);

/* provided by the host program */
HLOCAL LocalAlloc(uint32_t flags,
                  size_t bytes); /* LMEM_FIXED 0, LMEM_MOVEABLE 2, LMEM_ZEROINIT 0x40 */
void *LocalLock(HLOCAL h);       /* NULL for an unknown handle */
int32_t LocalUnlock(HLOCAL h);
size_t LocalSize(HLOCAL h);
HLOCAL LocalFree(HLOCAL h); /* 0 on success */

#ifdef __cplusplus
}
#endif

#endif
