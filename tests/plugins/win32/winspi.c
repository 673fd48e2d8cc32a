/*
 * The Windows test plug-in: one source, built several times with different settings, each build
 * showing one thing a real 32-bit Windows plug-in does (see CMakeLists.txt beside this file). It
 * reads the binary PPM pictures of ppm.h and hands back a bottom-up 24-bit DIB in local memory
 * blocks.
 *
 * Settings (macros of the build's own winspi_config.h):
 *   PLUGIN_ID      the build's name                  PLUGIN_VERSION  text 0 ("00IN")
 *   PLUGIN_NAME    text 1                            EXTENSIONS      texts 2, 3, ... as C strings
 *   ARCHIVE        export the archive calls instead of the picture calls (all unimplemented)
 *   FIXED_HANDLES  hand back LMEM_FIXED blocks (the handle is the address) instead of moveable
 *   FILE_MAPPING   in file mode, map the file instead of reading it
 *   CRT_STDIO      in file mode, read the file with the C runtime's stdio and malloc
 *   CRASH          GetPicture writes through a null pointer
 *   HANG           GetPicture never returns
 *   OVERREAD       IsSupported reads on past the 2048 bytes it may read, until it faults
 *   NO_CRT         built without the C runtime: nocrt.c's entry point must have run
 *   DIALOG         ConfigurationDlg shows a dialog (about: 0, settings: 1) that closes itself
 * How the rows are made is the business of the build's bits source (rows.c, tls.c, gdi.c).
 */
#include <windows.h>

#include "ppm.h"
#include "spi_win32.h"
#include "winspi.h"
#include "winspi_config.h"

#ifdef CRT_STDIO
#include <stdio.h>
#include <stdlib.h>
#endif

#ifndef PLUGIN_ID
#define PLUGIN_ID "plain"
#endif
#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION "00IN"
#endif
#ifndef PLUGIN_NAME
#define PLUGIN_NAME "ZAF Windows test plug-in " PLUGIN_ID
#endif
#ifndef EXTENSIONS
#define EXTENSIONS "*.wpm", "PPM picture (Windows test plug-in)"
#endif

/* A build that names its exports in a .def file exports nothing else. */
#ifdef DEF_EXPORTS
#define SPI_EXPORT
#else
#define SPI_EXPORT __declspec(dllexport)
#endif

static int text_length(const char *text)
{
    int length = 0;
    while (text[length])
        ++length;
    return length;
}

SPI_EXPORT int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen)
{
    static const char *const texts[] = {PLUGIN_VERSION, PLUGIN_NAME, EXTENSIONS, NULL};
    int i, length;
    if (infono < 0 || buflen <= 0 || !buf)
        return 0;
    for (i = 0; texts[i] && i < infono; ++i)
        ;
    if (!texts[i])
        return 0;
    length = text_length(texts[i]);
    if (length > buflen - 1)
        length = buflen - 1;
    CopyMemory(buf, texts[i], length);
    buf[length] = '\0';
    return length;
}

SPI_EXPORT int WINAPI IsSupported(LPCSTR filename, DWORD data)
{
    const unsigned char *bytes = (const unsigned char *)data;
    (void)filename;
#ifdef OVERREAD
    {
        /* Looks for an end marker that the host's buffer does not hold, and reads on. */
        const volatile unsigned char *at = bytes;
        unsigned sum = 0;
        for (;;)
            sum += *at++;
        return (int)sum;
    }
#else
    return ppm_is_picture(bytes, PPM_HOST_READABLE);
#endif
}

#ifdef ARCHIVE

SPI_EXPORT int WINAPI GetArchiveInfo(LPCSTR buf, LONG len, UINT flag, HLOCAL *info)
{
    (void)buf, (void)len, (void)flag, (void)info;
    return SPI_NOT_IMPLEMENTED;
}

SPI_EXPORT int WINAPI GetFileInfo(LPCSTR buf, LONG len, LPCSTR filename, UINT flag,
                                  SpiFileInfo *info)
{
    (void)buf, (void)len, (void)filename, (void)flag, (void)info;
    return SPI_NOT_IMPLEMENTED;
}

SPI_EXPORT int WINAPI GetFile(LPCSTR src, LONG len, LPSTR dest, UINT flag,
                              SPI_PROGRESS_W32 progress, LONG data)
{
    (void)src, (void)len, (void)dest, (void)flag, (void)progress, (void)data;
    return SPI_NOT_IMPLEMENTED;
}

#else

HLOCAL block_alloc(unsigned long size, unsigned char **address)
{
#ifdef FIXED_HANDLES
    HLOCAL handle = LocalAlloc(LPTR, size);
    *address = (unsigned char *)handle;
#else
    HLOCAL handle = LocalAlloc(LHND, size);
    *address = handle ? LocalLock(handle) : NULL;
    if (handle && !*address) {
        LocalFree(handle);
        handle = NULL;
    }
#endif
    return handle;
}

void block_done(HLOCAL handle)
{
#ifdef FIXED_HANDLES
    (void)handle;
#else
    LocalUnlock(handle);
#endif
}

/* The bytes of a picture, wherever the flag says they are. */
typedef struct source {
    const unsigned char *data;
    unsigned long length;
    void *to_free;
    HANDLE file, mapping;
} source;

static void source_close(source *from)
{
#if defined(FILE_MAPPING)
    if (from->to_free)
        UnmapViewOfFile(from->to_free);
    if (from->mapping)
        CloseHandle(from->mapping);
    if (from->file && from->file != INVALID_HANDLE_VALUE)
        CloseHandle(from->file);
#elif defined(CRT_STDIO)
    free(from->to_free);
#else
    if (from->to_free)
        LocalFree(from->to_free);
#endif
}

/* In file mode, buf names the file and len is where the picture starts in it. */
static int source_open_file(source *from, LPCSTR name, LONG offset)
{
    if (offset < 0)
        return SPI_FILE_READ_ERROR;
#if defined(FILE_MAPPING)
    {
        SYSTEM_INFO system;
        DWORD size, start;
        from->file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (from->file == INVALID_HANDLE_VALUE)
            return SPI_FILE_READ_ERROR;
        size = GetFileSize(from->file, NULL);
        if (size == INVALID_FILE_SIZE || (DWORD)offset >= size)
            return SPI_FILE_READ_ERROR;
        from->mapping = CreateFileMappingA(from->file, NULL, PAGE_READONLY, 0, 0, NULL);
        if (!from->mapping)
            return SPI_FILE_READ_ERROR;
        /* A view starts on the allocation granularity: map from below the offset. */
        GetSystemInfo(&system);
        start = (DWORD)offset / system.dwAllocationGranularity * system.dwAllocationGranularity;
        from->to_free = MapViewOfFile(from->mapping, FILE_MAP_READ, 0, start, size - start);
        if (!from->to_free)
            return SPI_MEMORY_ERROR;
        from->data = (const unsigned char *)from->to_free + (offset - start);
        from->length = size - (DWORD)offset;
        return SPI_SUCCESS;
    }
#elif defined(CRT_STDIO)
    {
        long size;
        FILE *file = fopen(name, "rb");
        if (!file)
            return SPI_FILE_READ_ERROR;
        if (fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || offset >= size ||
            fseek(file, offset, SEEK_SET) != 0) {
            fclose(file);
            return SPI_FILE_READ_ERROR;
        }
        from->length = (unsigned long)(size - offset);
        from->to_free = malloc(from->length);
        if (!from->to_free) {
            fclose(file);
            return SPI_NO_MEMORY;
        }
        if (fread(from->to_free, 1, from->length, file) != from->length) {
            fclose(file);
            return SPI_FILE_READ_ERROR;
        }
        fclose(file);
        from->data = from->to_free;
        return SPI_SUCCESS;
    }
#else
    {
        DWORD size, done = 0;
        int result = SPI_SUCCESS;
        HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return SPI_FILE_READ_ERROR;
        size = GetFileSize(file, NULL);
        if (size == INVALID_FILE_SIZE || (DWORD)offset >= size ||
            SetFilePointer(file, offset, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            result = SPI_FILE_READ_ERROR;
        else if (!(from->to_free = LocalAlloc(LMEM_FIXED, size - (DWORD)offset)))
            result = SPI_NO_MEMORY;
        else if (!ReadFile(file, from->to_free, size - (DWORD)offset, &done, NULL) ||
                 done != size - (DWORD)offset)
            result = SPI_FILE_READ_ERROR;
        CloseHandle(file);
        from->data = from->to_free;
        from->length = done;
        return result;
    }
#endif
}

static int source_open(source *from, LPCSTR buf, LONG len, UINT flag)
{
    ZeroMemory(from, sizeof *from);
    switch (flag & 7) {
    case SPI_INPUT_MEMORY:
        if (len < 0)
            return SPI_BROKEN_DATA;
        from->data = (const unsigned char *)buf;
        from->length = (unsigned long)len;
        return SPI_SUCCESS;
    case SPI_INPUT_FILE:
        return source_open_file(from, buf, len);
    default:
        return SPI_NOT_IMPLEMENTED;
    }
}

SPI_EXPORT int WINAPI GetPictureInfo(LPCSTR buf, LONG len, UINT flag, SpiPictureInfo *info)
{
    source from;
    ppm_picture picture;
    int result = source_open(&from, buf, len, flag);
    if (result == SPI_SUCCESS)
        result = ppm_parse(from.data, from.length, &picture);
    if (result == SPI_SUCCESS) {
        ZeroMemory(info, sizeof *info);
        info->width = (LONG)picture.width;
        info->height = (LONG)picture.height;
        info->colorDepth = 24;
        if (picture.comment) {
            unsigned char *text;
            info->hInfo = block_alloc(picture.comment_length + 1, &text);
            if (info->hInfo) {
                CopyMemory(text, picture.comment, picture.comment_length);
                text[picture.comment_length] = '\0';
                block_done(info->hInfo);
            }
        }
    }
    source_close(&from);
    return result;
}

static int get_picture(LPCSTR buf, LONG len, UINT flag, HLOCAL *bminfo, HLOCAL *bits,
                       SPI_PROGRESS_W32 progress, LONG data)
{
    source from;
    ppm_picture picture;
    unsigned char *header, *rows;
    HLOCAL info_handle = NULL, bits_handle = NULL;
    int result = source_open(&from, buf, len, flag);
#ifdef NO_CRT
    if (!runtime_started())
        result = SPI_INTERNAL_ERROR;
#endif
    if (result == SPI_SUCCESS)
        result = ppm_parse(from.data, from.length, &picture);
    if (result == SPI_SUCCESS && progress && progress(0, (int)picture.height, data) != 0)
        result = SPI_ABORT;
    if (result == SPI_SUCCESS) {
        info_handle = block_alloc(sizeof(BITMAPINFOHEADER), &header);
        bits_handle = block_alloc(picture.bits_size, &rows);
        if (!info_handle || !bits_handle)
            result = SPI_NO_MEMORY;
    }
    if (result == SPI_SUCCESS) {
        ppm_dib_header(&picture, header);
        result = fill_bits(&picture, rows, progress, data);
    }
    if (info_handle)
        block_done(info_handle);
    if (bits_handle)
        block_done(bits_handle);
    if (result == SPI_SUCCESS && progress &&
        progress((int)picture.height, (int)picture.height, data) != 0)
        result = SPI_ABORT;
    source_close(&from);
    if (result != SPI_SUCCESS) {
        if (info_handle)
            LocalFree(info_handle);
        if (bits_handle)
            LocalFree(bits_handle);
        return result;
    }
    *bminfo = info_handle;
    *bits = bits_handle;
    return SPI_SUCCESS;
}

SPI_EXPORT int WINAPI GetPicture(LPCSTR buf, LONG len, UINT flag, HLOCAL *bminfo, HLOCAL *bits,
                                 SPI_PROGRESS_W32 progress, LONG data)
{
#if defined(CRASH)
    volatile int *volatile nowhere = NULL;
    *nowhere = 1;
#elif defined(HANG)
    volatile int forever = 1;
    while (forever)
        Sleep(10);
#endif
    return get_picture(buf, len, flag, bminfo, bits, progress, data);
}

/* The preview is the whole picture. */
SPI_EXPORT int WINAPI GetPreview(LPCSTR buf, LONG len, UINT flag, HLOCAL *bminfo, HLOCAL *bits,
                                 SPI_PROGRESS_W32 progress, LONG data)
{
    return get_picture(buf, len, flag, bminfo, bits, progress, data);
}

#endif

#ifdef DIALOG

#define DIALOG_MS 1000

static INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    (void)lparam;
    switch (message) {
    case WM_INITDIALOG:
        SetTimer(dialog, 1, DIALOG_MS, NULL);
        return TRUE;
    case WM_TIMER:
        KillTimer(dialog, wparam);
        EndDialog(dialog, IDOK);
        return TRUE;
    case WM_COMMAND:
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    default:
        return FALSE;
    }
}

/* A modal dialog of the plug-in's own, made from a template in memory, that closes itself. */
SPI_EXPORT int WINAPI ConfigurationDlg(HWND parent, int fnc)
{
    static const WCHAR about[] = L"About the ZAF test plug-in";
    static const WCHAR settings[] = L"ZAF test plug-in settings";
    const WCHAR *title = fnc == 0 ? about : settings;
    union {
        DLGTEMPLATE header;
        WORD words[128];
    } form;
    WORD *after;
    int i;
    if (fnc != 0 && fnc != 1)
        return SPI_NOT_IMPLEMENTED;
    ZeroMemory(&form, sizeof form);
    form.header.style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    form.header.cx = 160;
    form.header.cy = 40;
    /* No menu, the default class, then the title. */
    after = (WORD *)(&form.header + 1);
    *after++ = 0;
    *after++ = 0;
    for (i = 0; title[i]; ++i)
        *after++ = title[i];
    *after = 0;
    if (DialogBoxIndirectParamW(GetModuleHandleW(NULL), &form.header, parent, dialog_procedure,
                                0) == -1)
        return SPI_WINDOW_ERROR;
    return SPI_SUCCESS;
}

#else

SPI_EXPORT int WINAPI ConfigurationDlg(HWND parent, int fnc)
{
    (void)parent, (void)fnc;
    return SPI_NOT_IMPLEMENTED;
}

#endif
