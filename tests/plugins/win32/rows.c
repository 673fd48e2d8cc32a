/*
 * The rows of the picture, made one after the other. With PROGRESS_ROWS, the progress callback
 * hears of every row and an answer other than 0 stops the work.
 */
#include "winspi.h"
#include "winspi_config.h"

int fill_bits(const ppm_picture *picture, unsigned char *bits, SPI_PROGRESS_W32 progress, LONG data)
{
    unsigned y;
    for (y = 0; y < picture->height; ++y) {
#ifdef PROGRESS_ROWS
        if (progress && progress((int)y, (int)picture->height, data) != 0)
            return SPI_ABORT;
#endif
        ppm_dib_row(picture, y, bits);
    }
    (void)progress, (void)data;
    return SPI_SUCCESS;
}
