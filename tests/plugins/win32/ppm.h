/*
 * The picture format of the Windows test plug-ins: binary PPM ("P6"), 8 bits a sample.
 *
 *   P6 <white space> width <white space> height <white space> 255 <one white space> pixels
 *
 * A "#" in the header starts a comment up to the end of the line; the first one becomes the
 * picture's text information. Pixels are red, green, blue bytes, rows from the top.
 *
 * Nothing here calls the C runtime, so the plug-in built without one uses it too.
 */
#ifndef ZAF_TEST_PPM_H
#define ZAF_TEST_PPM_H

#ifdef __cplusplus
extern "C" {
#endif

#define PPM_HOST_READABLE 2048 /* what the host lets IsSupported read */

typedef struct ppm_picture {
    unsigned width, height;
    unsigned long row_size;  /* a DIB row of 24-bit pixels, padded to 4 bytes */
    unsigned long bits_size; /* row_size x height */
    const unsigned char *pixels;
    const char *comment; /* the first comment's text, not NUL-terminated; NULL when none */
    unsigned long comment_length;
} ppm_picture;

/* 1 when the bytes start like a picture of ours. */
int ppm_is_picture(const unsigned char *data, unsigned long length);

/* Reads the header of length bytes at data; 0 on success, else an SPI_* code. */
int ppm_parse(const unsigned char *data, unsigned long length, ppm_picture *out);

/* Writes picture row y (0 = top) as the DIB row it is bottom-up: blue, green, red, padding. */
void ppm_dib_row(const ppm_picture *picture, unsigned y, unsigned char *dib_bits);

/* The 40-byte BITMAPINFOHEADER of the picture as a bottom-up 24-bit DIB. */
void ppm_dib_header(const ppm_picture *picture, void *header40);

#ifdef __cplusplus
}
#endif

#endif
