/* What the parts of a Windows test plug-in share. */
#ifndef ZAF_TEST_WINSPI_H
#define ZAF_TEST_WINSPI_H

#include <windows.h>

#include "ppm.h"
#include "spi_win32.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* A local memory block of size bytes, zeroed, and its address (locked when moveable). */
HLOCAL block_alloc(unsigned long size, unsigned char **address);
/* Ends the writing of a block block_alloc made. */
void block_done(HLOCAL handle);

/* Writes the picture's DIB rows into bits (picture->bits_size bytes); 0 or an SPI_* code. The
   progress callback may be called between rows; a non-zero answer asks for SPI_ABORT. */
int fill_bits(const ppm_picture *picture, unsigned char *bits, SPI_PROGRESS_W32 progress,
              LONG data);

/* In a build without the C runtime: 1 once the DLL's own entry point has run. */
int runtime_started(void);

#ifdef __cplusplus
}
#endif

#endif
