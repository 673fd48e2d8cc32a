/*
 * spi_win32.h - the Susie-style format plug-in interface as 32-bit Windows plug-ins export it.
 *
 * A Windows plug-in is a 32-bit DLL named *.spi. Its functions use the standard calling
 * convention (stdcall) with 32-bit arguments; it may export them undecorated ("GetPicture") or
 * decorated ("_GetPicture@28"). Memory blocks it hands back are Win32 local memory handles
 * (LocalAlloc, fixed or moveable). ZAF runs such plug-ins in its helper zaf-spi32.exe under
 * Wine; this header is for that helper and for Windows plug-ins built with mingw-w64.
 */
#ifndef ZAF_SPI_WIN32_H
#define ZAF_SPI_WIN32_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct SpiPictureInfo { /* 26 bytes */
    LONG left, top, width, height;
    WORD x_density, y_density;
    SHORT colorDepth;
    HLOCAL hInfo; /* text information, or NULL */
} SpiPictureInfo;

typedef struct SpiFileInfo { /* an archive entry, 196 bytes */
    unsigned char method[8];
    ULONG position;
    ULONG compsize;
    ULONG filesize;
    LONG timestamp; /* 32-bit time_t */
    char path[200];
    char filename[200];
    ULONG crc;
} SpiFileInfo;
#pragma pack(pop)

/* The flag's low bits: where the data is. */
#define SPI_INPUT_FILE 0   /* buf is a file name, len the offset of the data in it */
#define SPI_INPUT_MEMORY 1 /* buf is the data, len its length */
/* GetFile's flag, bits 8-10: where the output goes. */
#define SPI_OUTPUT_FILE 0x000   /* dest is a folder */
#define SPI_OUTPUT_MEMORY 0x100 /* dest is a HLOCAL * */

typedef int(WINAPI *SPI_PROGRESS_W32)(int done, int total, LONG data);

typedef int(WINAPI *SpiGetPluginInfo)(int infono, LPSTR buf, int buflen);
/* data: a 2048-byte buffer of the file's first bytes (its high word is never 0) */
typedef int(WINAPI *SpiIsSupported)(LPCSTR filename, DWORD data);
typedef int(WINAPI *SpiGetPictureInfo)(LPCSTR buf, LONG len, UINT flag, SpiPictureInfo *info);
typedef int(WINAPI *SpiGetPicture)(LPCSTR buf, LONG len, UINT flag, HLOCAL *bminfo, HLOCAL *bits,
                                   SPI_PROGRESS_W32 progress, LONG data);
typedef SpiGetPicture SpiGetPreview;
typedef int(WINAPI *SpiGetArchiveInfo)(LPCSTR buf, LONG len, UINT flag, HLOCAL *info);
typedef int(WINAPI *SpiGetFileInfo)(LPCSTR buf, LONG len, LPCSTR filename, UINT flag,
                                    SpiFileInfo *info);
typedef int(WINAPI *SpiGetFile)(LPCSTR src, LONG len, LPSTR dest, UINT flag,
                                SPI_PROGRESS_W32 progress, LONG data);
typedef int(WINAPI *SpiConfigurationDlg)(HWND parent, int fnc);

#ifdef __cplusplus
}
#endif

#endif
