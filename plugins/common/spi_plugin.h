/*
 * Shared by the format plug-ins: the input (memory or file), the DIB handed to the host, the
 * GetPluginInfo texts and the progress call. Everything here is hidden inside each plug-in;
 * only the Susie entry points are exported.
 */
#ifndef ZAF_SPI_PLUGIN_H
#define ZAF_SPI_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "spi.h"

/* IsSupported may look at this many bytes and no more. */
#define SPI_SIGNATURE_BYTES 2048

/* The largest picture a plug-in decodes: 2^28 pixels. */
#define SPI_MAX_PIXELS ((uint64_t)1 << 28)

/* The largest picture of a decoder that keeps several picture-sized buffers of its own besides
   the DIB (planes of wider samples, a float canvas): 2^26 pixels, 67 megapixels. */
#define SPI_MAX_DECODER_PIXELS ((uint64_t)1 << 26)

static inline int spi_decoder_size_allowed(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= SPI_MAX_DECODER_PIXELS / height;
}

/* The bytes of one picture file. */
typedef struct SpiInput {
    const uint8_t *data;
    size_t size;
    uint8_t *owned; /* the buffer read from a file, freed by spi_input_close */
} SpiInput;

/* Memory (flag bit 0 set: buf holds len bytes) or a file (buf is its path, len the offset at
   which the picture starts). Returns SPI_SUCCESS or the code to hand back. */
int spi_input_open(SpiInput *input, const char *buf, int32_t len, uint32_t flag);
void spi_input_close(SpiInput *input);

/* A bottom-up DIB in two host blocks while it is being filled. */
typedef struct SpiDib {
    HLOCAL info_handle, bits_handle;
    BITMAPINFOHEADER *header;
    RGBQUAD *colors; /* 256 entries for 8-bit, NULL otherwise */
    uint8_t *bits;
    size_t stride;
    int32_t width, height;
    int bit_count;
} SpiDib;

/* Whether a picture of this size may be decoded at all. */
int spi_size_allowed(uint64_t width, uint64_t height);

/* Allocates the blocks for an 8-, 24- or 32-bit picture: SPI_SUCCESS, SPI_NO_MEMORY (also for
   a picture above the pixel cap) or SPI_BROKEN_DATA (no pixels). Row padding is zeroed; 8-bit
   pictures get a 256-entry colour table, black until the caller fills it. */
int spi_dib_create(SpiDib *dib, uint32_t width, uint32_t height, int bit_count);

/* Row y counted from the top of the picture. */
uint8_t *spi_dib_row(const SpiDib *dib, uint32_t y);

/* Fills every row with white (the pixels, not the padding). */
void spi_dib_fill_white(SpiDib *dib);

/* Turns RGB(A) rows of a 24- or 32-bit DIB into the DIB's BGR(A) order. */
void spi_dib_swap_red_blue(SpiDib *dib);

/* Makes every pixel of a 32-bit DIB opaque, composing its colour onto white. Straight alpha
   when premultiplied is 0, associated alpha otherwise. */
void spi_dib_compose_onto_white(SpiDib *dib, int premultiplied);

/* Gives both blocks to the host: after this the DIB holds nothing. */
void spi_dib_hand_over(SpiDib *dib, HLOCAL *bminfo, HLOCAL *bits);

/* Frees whatever the DIB still holds; safe on a zeroed or handed-over DIB. */
void spi_dib_discard(SpiDib *dib);

/* One colour composed onto white with the alpha 0..255. */
static inline uint8_t spi_over_white(unsigned color, unsigned alpha)
{
    return (uint8_t)((color * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

/* Whether row y starts one of the about 32 bands of a picture of this height after which a
   plug-in reports progress. */
static inline int spi_band_starts(uint32_t y, uint32_t height)
{
    return y % (height / 32 + 1) == 0;
}

/* Asks the host whether to go on: nonzero means stop. No callback means go on. */
int spi_progress(SPI_PROGRESS progress, intptr_t data, int64_t done, int64_t total);

/* What each plug-in defines; spi_plugin.c turns them into the exported Susie entry points,
   which read the input (memory or file) and check the arguments first. */

/* The GetPluginInfo texts: "00IN", the plug-in's name, then extension and format pairs. */
extern const char *const spi_plugin_texts[];
extern const int spi_plugin_text_count;
/* Whether the first bytes carry the format's signature; size may be less than needed. */
int spi_plugin_recognizes(const uint8_t *data, size_t size);
/* Makes the codec ready (spi_codec.h): called before spi_plugin_describe and spi_plugin_decode,
   which run only when it answers SPI_SUCCESS. */
int spi_plugin_prepare(void);
/* GetPictureInfo and GetPicture on the whole file; both answer SPI_UNKNOWN_FORMAT for data
   without the signature. */
int spi_plugin_describe(const SpiInput *input, PictureInfo *info);
int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data);

#endif
