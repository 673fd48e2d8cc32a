#include "ppm.h"

#include "winspi.h"

static int is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int ppm_is_picture(const unsigned char *data, unsigned long length)
{
    return length >= 3 && data[0] == 'P' && data[1] == '6' && is_space(data[2]);
}

/* Skips white space and comments from *at; remembers the first comment. */
static void skip_space(const unsigned char *data, unsigned long length, unsigned long *at,
                       ppm_picture *out)
{
    while (*at < length) {
        if (is_space(data[*at])) {
            ++*at;
        } else if (data[*at] == '#') {
            unsigned long start = ++*at;
            while (*at < length && data[*at] != '\n' && data[*at] != '\r')
                ++*at;
            if (!out->comment) {
                while (start < *at && data[start] == ' ')
                    ++start;
                out->comment = (const char *)data + start;
                out->comment_length = *at - start;
            }
        } else {
            return;
        }
    }
}

static int read_number(const unsigned char *data, unsigned long length, unsigned long *at,
                       unsigned *value)
{
    unsigned long start = *at;
    unsigned long number = 0;
    while (*at < length && data[*at] >= '0' && data[*at] <= '9') {
        number = number * 10 + (data[*at] - '0');
        if (number > 65535)
            return 0;
        ++*at;
    }
    *value = (unsigned)number;
    return *at > start;
}

int ppm_parse(const unsigned char *data, unsigned long length, ppm_picture *out)
{
    unsigned long at = 2;
    unsigned maxval = 0;
    out->width = out->height = 0;
    out->comment = 0;
    out->comment_length = 0;
    if (!ppm_is_picture(data, length))
        return SPI_UNKNOWN_FORMAT;
    skip_space(data, length, &at, out);
    if (!read_number(data, length, &at, &out->width))
        return SPI_BROKEN_DATA;
    skip_space(data, length, &at, out);
    if (!read_number(data, length, &at, &out->height))
        return SPI_BROKEN_DATA;
    skip_space(data, length, &at, out);
    if (!read_number(data, length, &at, &maxval) || maxval != 255)
        return SPI_BROKEN_DATA;
    if (at >= length || !is_space(data[at]))
        return SPI_BROKEN_DATA;
    ++at;
    if (out->width == 0 || out->height == 0)
        return SPI_BROKEN_DATA;
    /* Both are below 65536, so neither product overflows 32 bits... */
    out->row_size = ((unsigned long)out->width * 3 + 3) / 4 * 4;
    /* ...but this one may: keep pictures below 1 GiB. */
    if (out->row_size > 0x40000000ul / out->height)
        return SPI_BROKEN_DATA;
    out->bits_size = out->row_size * out->height;
    if ((length - at) / 3 / out->width < out->height)
        return SPI_BROKEN_DATA;
    out->pixels = data + at;
    return 0;
}

void ppm_dib_row(const ppm_picture *picture, unsigned y, unsigned char *dib_bits)
{
    const unsigned char *from = picture->pixels + (unsigned long)y * picture->width * 3;
    unsigned char *to = dib_bits + (unsigned long)(picture->height - 1 - y) * picture->row_size;
    unsigned long x;
    for (x = 0; x < picture->width; ++x) {
        to[3 * x] = from[3 * x + 2];
        to[3 * x + 1] = from[3 * x + 1];
        to[3 * x + 2] = from[3 * x];
    }
    for (x *= 3; x < picture->row_size; ++x)
        to[x] = 0;
}

void ppm_dib_header(const ppm_picture *picture, void *header40)
{
    BITMAPINFOHEADER *header = header40;
    unsigned char *bytes = header40;
    unsigned i;
    for (i = 0; i < sizeof *header; ++i)
        bytes[i] = 0;
    header->biSize = sizeof *header;
    header->biWidth = (LONG)picture->width;
    header->biHeight = (LONG)picture->height;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biCompression = BI_RGB;
    header->biSizeImage = picture->bits_size;
}
