/*
 * The rows made by two threads, each keeping its state in thread-local storage of three kinds:
 * a slot of the DLL's own (TlsAlloc in DllMain), a __thread variable (which gcc keeps in a slot
 * of libgcc's), and a variable in the DLL's .tls section, which the loader copies for every
 * thread from the TLS directory of the file, as a Windows compiler's __declspec(thread) does.
 * When any of them is shared between the threads, or starts with the wrong value, the counts
 * come out wrong and the picture fails.
 */
#include "winspi.h"

static DWORD band_slot = TLS_OUT_OF_INDEXES;
static __thread unsigned rows_done;

#define IMPLICIT_START 7
extern const IMAGE_TLS_DIRECTORY _tls_used; /* the C runtime's TLS directory */
extern ULONG _tls_index;
__attribute__((section(".tls$BBB"))) unsigned implicit_rows = IMPLICIT_START;

/* This thread's copy of implicit_rows: its block of the TEB's TLS array, at the variable's
   offset in the section's template. */
static unsigned *implicit_rows_here(void)
{
    char **blocks;
    __asm__("movl %%fs:0x2c, %0" : "=r"(blocks));
    return (unsigned *)(blocks[_tls_index] +
                        ((char *)&implicit_rows - (char *)_tls_used.StartAddressOfRawData));
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance, (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        band_slot = TlsAlloc();
        if (band_slot == TLS_OUT_OF_INDEXES)
            return FALSE;
    } else if (reason == DLL_PROCESS_DETACH && band_slot != TLS_OUT_OF_INDEXES) {
        TlsFree(band_slot);
    }
    return TRUE;
}

typedef struct band {
    const ppm_picture *picture;
    unsigned char *bits;
    unsigned first, end; /* rows first .. end - 1 */
    unsigned rows_done;  /* this thread's __thread count at its end */
    int slot_kept;       /* 1 when every kind of storage held this thread's own values */
} band;

static DWORD WINAPI make_band(LPVOID argument)
{
    band *work = argument;
    unsigned y;
    work->slot_kept = rows_done == 0 && *implicit_rows_here() == IMPLICIT_START &&
                      TlsGetValue(band_slot) == NULL && TlsSetValue(band_slot, work);
    for (y = work->first; y < work->end; ++y) {
        if (TlsGetValue(band_slot) != work)
            work->slot_kept = 0;
        ppm_dib_row(work->picture, y, work->bits);
        ++rows_done;
        ++*implicit_rows_here();
        Sleep(0);
    }
    if (*implicit_rows_here() != IMPLICIT_START + rows_done)
        work->slot_kept = 0;
    work->rows_done = rows_done;
    return 0;
}

int fill_bits(const ppm_picture *picture, unsigned char *bits, SPI_PROGRESS_W32 progress, LONG data)
{
    band bands[2];
    HANDLE threads[2];
    unsigned middle = picture->height / 2, i;
    int result = SPI_SUCCESS;
    (void)progress, (void)data;
    /* This thread's own; the workers must each start from 0 and IMPLICIT_START. */
    rows_done = 1000;
    *implicit_rows_here() = 1000;
    for (i = 0; i < 2; ++i) {
        bands[i].picture = picture;
        bands[i].bits = bits;
        bands[i].first = i == 0 ? 0 : middle;
        bands[i].end = i == 0 ? middle : picture->height;
        bands[i].rows_done = 0;
        bands[i].slot_kept = 0;
        threads[i] = CreateThread(NULL, 0, make_band, &bands[i], 0, NULL);
        if (!threads[i])
            return SPI_INTERNAL_ERROR; /* the first may still run: not worth handling here */
    }
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (i = 0; i < 2; ++i) {
        CloseHandle(threads[i]);
        if (!bands[i].slot_kept || bands[i].rows_done != bands[i].end - bands[i].first)
            result = SPI_INTERNAL_ERROR;
    }
    if (rows_done != 1000 || *implicit_rows_here() != 1000)
        result = SPI_INTERNAL_ERROR;
    return result;
}
