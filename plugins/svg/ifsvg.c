/*
 * ifsvg.spi: SVG drawings through librsvg, drawn onto white at their own size in pixels (at 96
 * dots an inch, as rsvg-convert draws them), or, when the drawing gives no absolute size, at
 * 1024 pixels on the long side of its view box (1024 x 1024 without one). The drawing is made
 * from the bytes alone: no file around it is read.
 */
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <math.h>
#include <string.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(cairo_create)                                                                                \
    X(cairo_destroy)                                                                               \
    X(cairo_image_surface_create_for_data)                                                         \
    X(cairo_paint)                                                                                 \
    X(cairo_set_source_rgb)                                                                        \
    X(cairo_status)                                                                                \
    X(cairo_surface_destroy)                                                                       \
    X(cairo_surface_flush)                                                                         \
    X(cairo_surface_status)                                                                        \
    X(g_error_free)                                                                                \
    X(g_object_unref)                                                                              \
    X(rsvg_handle_get_intrinsic_dimensions)                                                        \
    X(rsvg_handle_get_intrinsic_size_in_pixels)                                                    \
    X(rsvg_handle_new_from_data)                                                                   \
    X(rsvg_handle_render_document)                                                                 \
    X(rsvg_handle_set_dpi)
/* The defines that follow reroute the plain cairo, GLib and librsvg calls below through this
   table. They come after it because a name redefined earlier could be replaced inside the list
   itself. */
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define cairo_create (spi_codec.cairo_create)
#define cairo_destroy (spi_codec.cairo_destroy)
#define cairo_image_surface_create_for_data (spi_codec.cairo_image_surface_create_for_data)
#define cairo_paint (spi_codec.cairo_paint)
#define cairo_set_source_rgb (spi_codec.cairo_set_source_rgb)
#define cairo_status (spi_codec.cairo_status)
#define cairo_surface_destroy (spi_codec.cairo_surface_destroy)
#define cairo_surface_flush (spi_codec.cairo_surface_flush)
#define cairo_surface_status (spi_codec.cairo_surface_status)
#define g_error_free (spi_codec.g_error_free)
#define g_object_unref (spi_codec.g_object_unref)
#define rsvg_handle_get_intrinsic_dimensions (spi_codec.rsvg_handle_get_intrinsic_dimensions)
#define rsvg_handle_get_intrinsic_size_in_pixels                                                   \
    (spi_codec.rsvg_handle_get_intrinsic_size_in_pixels)
#define rsvg_handle_new_from_data (spi_codec.rsvg_handle_new_from_data)
#define rsvg_handle_render_document (spi_codec.rsvg_handle_render_document)
#define rsvg_handle_set_dpi (spi_codec.rsvg_handle_set_dpi)

const char *const spi_plugin_texts[] = {
    "00IN",
    "ZAF SVG 読み込みプラグイン 1.0 (librsvg)",
    "*.svg",
    "SVG",
};
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

#define DEFAULT_LONG_SIDE 1024.0
#define DOTS_PER_INCH 96.0
/* The reports go 0, 1, 2, 4. Rendering is one call with no reports inside it, so it takes the last
   two units, and a host can cancel only before or after it. */
#define PROGRESS_TOTAL 4

/* Exactly the four white space characters of XML. The isspace function would also take form feed
   and vertical tab. */
static int is_blank(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* XML text (after an optional UTF-8 byte order mark and white space) whose first bytes hold an
   <svg element. */
int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    size_t at = 0;
    if (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        at = 3;
    while (at < size && is_blank(data[at]))
        ++at;
    if (at >= size || data[at] != '<')
        return 0;
    size_t limit = size < SPI_SIGNATURE_BYTES ? size : SPI_SIGNATURE_BYTES;
    /* The bound keeps the fifth byte, data[at + 4], readable. That byte must end the name: "<svg>"
       matches at its full length of 5, while "<svg" alone, "<svgx" and "<svg:svg" do not. */
    for (; at + 4 < limit; ++at)
        if (memcmp(data + at, "<svg", 4) == 0 && (is_blank(data[at + 4]) || data[at + 4] == '>'))
            return 1;
    return 0;
}

/* Parses the bytes and settles the pixel size for both describe and decode. *handle is NULL only
   when parsing fails; a size refused later still leaves a live handle, which the caller must
   release. Width and height are set only on success. */
static int open_drawing(const SpiInput *input, RsvgHandle **handle, uint32_t *width,
                        uint32_t *height)
{
    GError *error = NULL;
    *handle = rsvg_handle_new_from_data(input->data, input->size, &error);
    if (!*handle) {
        if (error)
            g_error_free(error);
        return SPI_BROKEN_DATA;
    }
    /* Must precede the size query, which converts physical units with it: a width of 2in becomes
       192 pixels. */
    rsvg_handle_set_dpi(*handle, DOTS_PER_INCH);
    double w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(*handle, &w, &h)) {
        gboolean has_width, has_height, has_view_box;
        RsvgLength length_w, length_h;
        RsvgRectangle view_box;
        rsvg_handle_get_intrinsic_dimensions(*handle, &has_width, &length_w, &has_height, &length_h,
                                             &has_view_box, &view_box);
        w = h = DEFAULT_LONG_SIDE;
        /* The long side gets 1024 and the other keeps the proportion: a 200 x 100 view box gives
           1024 x 512, and 100 x 400 gives 256 x 1024. An empty view box is passed over, which also
           avoids dividing by zero. */
        if (has_view_box && view_box.width > 0 && view_box.height > 0) {
            if (view_box.width >= view_box.height)
                h = DEFAULT_LONG_SIDE * view_box.height / view_box.width;
            else
                w = DEFAULT_LONG_SIDE * view_box.width / view_box.height;
        }
    }
    if (!(w > 0 && h > 0)) /* also NaN */
        return SPI_BROKEN_DATA;
    /* Comes before the integer casts, since converting a double that is out of range, infinity
       included, is undefined in C. It also lets describe store the size as int32_t. */
    if (w > (double)INT32_MAX || h > (double)INT32_MAX)
        return SPI_NO_MEMORY;
    /* Rounding up leaves room for a partial last pixel (100.2 becomes 101) and keeps a tiny
       drawing at one pixel or more (0.3 becomes 1). */
    w = ceil(w);
    h = ceil(h);
    if (!spi_decoder_size_allowed((uint64_t)w, (uint64_t)h))
        return SPI_NO_MEMORY;
    *width = (uint32_t)w;
    *height = (uint32_t)h;
    return SPI_SUCCESS;
}

int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    RsvgHandle *handle;
    uint32_t width, height;
    int result = open_drawing(input, &handle, &width, &height);
    if (result == SPI_SUCCESS) {
        info->width = (int32_t)width;
        info->height = (int32_t)height;
        info->colorDepth = 24;
    }
    /* Tests the handle and not the result, because a drawing that parsed but was refused for its
       size still holds one. */
    if (handle)
        g_object_unref(handle);
    return result;
}

/* Draws into the DIB's rows, which are top-down for this: cairo's 32-bit pixels are blue,
   green, red, alpha in memory, as a DIB's. */
static int draw(RsvgHandle *handle, SpiDib *dib)
{
    /* A negative height marks a DIB as top-down, so its first row in memory is the top one, which
       is the order cairo writes. */
    dib->header->biHeight = -dib->height;
    /* The surface draws straight into dib->bits without a copy, so those bits must outlive it; it
       is destroyed before this function returns. */
    cairo_surface_t *surface = cairo_image_surface_create_for_data(
        dib->bits, CAIRO_FORMAT_ARGB32, dib->width, dib->height, (int)dib->stride);
    /* On failure cairo returns an error surface, not NULL, so the status has to be asked for. */
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return SPI_NO_MEMORY;
    }
    cairo_t *cairo = cairo_create(surface);
    /* Opaque white goes down first. What is blended over it stays opaque, so cairo's premultiplied
       colours equal the plain ones. */
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    /* Covers the whole rounded-up DIB, so the drawing is fitted to that size and not to its
       fractional one. */
    RsvgRectangle viewport = {0, 0, dib->width, dib->height};
    GError *error = NULL;
    gboolean drawn = rsvg_handle_render_document(handle, cairo, &viewport, &error);
    if (error)
        g_error_free(error);
    /* Cairo keeps the first error of a context, so this one check also covers the paint above. It
       must be read before the context is destroyed. */
    int result =
        drawn && cairo_status(cairo) == CAIRO_STATUS_SUCCESS ? SPI_SUCCESS : SPI_BROKEN_DATA;
    cairo_destroy(cairo);
    /* Completes any pending drawing before the bits are used as a plain DIB. */
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return result;
}

int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    /* Nothing is held yet, so this can return directly. Later failures and cancellations fall
       through to the shared cleanup at the end. */
    if (spi_progress(progress, data, 0, PROGRESS_TOTAL))
        return SPI_ABORT;
    RsvgHandle *handle;
    uint32_t width, height;
    /* Zeroed because the discard below also runs when no DIB was ever created. */
    SpiDib dib = {0};
    int result = open_drawing(input, &handle, &width, &height);
    if (result == SPI_SUCCESS && spi_progress(progress, data, 1, PROGRESS_TOTAL))
        result = SPI_ABORT;
    /* 32 bits a pixel to match the CAIRO_FORMAT_ARGB32 surface that draw lays over these rows. */
    if (result == SPI_SUCCESS)
        result = spi_dib_create(&dib, width, height, 32);
    if (result == SPI_SUCCESS && spi_progress(progress, data, 2, PROGRESS_TOTAL))
        result = SPI_ABORT;
    if (result == SPI_SUCCESS)
        result = draw(handle, &dib);
    if (result == SPI_SUCCESS && spi_progress(progress, data, PROGRESS_TOTAL, PROGRESS_TOTAL))
        result = SPI_ABORT;
    /* Comes after the last progress report, so a cancelled or failed decode passes nothing to the
       host. */
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&dib, bminfo, bits);
    spi_dib_discard(&dib);
    if (handle)
        g_object_unref(handle);
    return result;
}
