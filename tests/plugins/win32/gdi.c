/*
 * The rows drawn by GDI: the picture is drawn into a DIB section with SetDIBitsToDevice, and
 * the section's header and bits are what the plug-in hands back.
 */
#include "winspi.h"

int fill_bits(const ppm_picture *picture, unsigned char *bits, SPI_PROGRESS_W32 progress, LONG data)
{
    BITMAPINFO format;
    DIBSECTION section;
    void *section_bits = NULL;
    unsigned char *rows;
    HLOCAL rows_handle;
    HDC dc;
    HBITMAP bitmap, old;
    unsigned y;
    int result = SPI_INTERNAL_ERROR;
    (void)progress, (void)data;

    rows_handle = LocalAlloc(LMEM_FIXED, picture->bits_size);
    if (!rows_handle)
        return SPI_NO_MEMORY;
    rows = (unsigned char *)rows_handle;
    for (y = 0; y < picture->height; ++y)
        ppm_dib_row(picture, y, rows);
    ppm_dib_header(picture, &format.bmiHeader);

    dc = CreateCompatibleDC(NULL);
    bitmap = CreateDIBSection(dc, &format, DIB_RGB_COLORS, &section_bits, NULL, 0);
    if (dc && bitmap && section_bits) {
        old = SelectObject(dc, bitmap);
        if (SetDIBitsToDevice(dc, 0, 0, picture->width, picture->height, 0, 0, 0, picture->height,
                              rows, &format, DIB_RGB_COLORS) == (int)picture->height &&
            GdiFlush() && GetObject(bitmap, sizeof section, &section) == sizeof section &&
            section.dsBmih.biBitCount == 24 && section.dsBmih.biHeight > 0 &&
            section.dsBm.bmWidthBytes * (unsigned long)picture->height == picture->bits_size) {
            CopyMemory(bits, section.dsBm.bmBits, picture->bits_size);
            result = SPI_SUCCESS;
        }
        SelectObject(dc, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
    LocalFree(rows_handle);
    return result;
}
