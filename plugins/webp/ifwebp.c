/*
 * ifwebp.spi: WebP pictures, lossy or lossless, through libwebp; of an animation the first
 * frame on its canvas. Pictures with alpha (and animations) come out as 32-bit DIBs composed
 * onto white, the others as 24-bit. A still picture is decoded straight into the host's block,
 * flipped to the DIB's bottom-up order, a piece of the file at a time so that the host sees
 * progress.
 */
#include <string.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(WebPAnimDecoderDelete)                                                                       \
    X(WebPAnimDecoderGetInfo)                                                                      \
    X(WebPAnimDecoderGetNext)                                                                      \
    X(WebPAnimDecoderNewInternal)                                                                  \
    X(WebPAnimDecoderOptionsInitInternal)                                                          \
    X(WebPFreeDecBuffer)                                                                           \
    X(WebPGetFeaturesInternal)                                                                     \
    X(WebPIDecode)                                                                                 \
    X(WebPIDelete)                                                                                 \
    X(WebPIUpdate)                                                                                 \
    X(WebPInitDecoderConfigInternal)
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define WebPAnimDecoderDelete (spi_codec.WebPAnimDecoderDelete)
#define WebPAnimDecoderGetInfo (spi_codec.WebPAnimDecoderGetInfo)
#define WebPAnimDecoderGetNext (spi_codec.WebPAnimDecoderGetNext)
#define WebPAnimDecoderNewInternal (spi_codec.WebPAnimDecoderNewInternal)
#define WebPAnimDecoderOptionsInitInternal (spi_codec.WebPAnimDecoderOptionsInitInternal)
#define WebPFreeDecBuffer (spi_codec.WebPFreeDecBuffer)
#define WebPGetFeaturesInternal (spi_codec.WebPGetFeaturesInternal)
#define WebPIDecode (spi_codec.WebPIDecode)
#define WebPIDelete (spi_codec.WebPIDelete)
#define WebPIUpdate (spi_codec.WebPIUpdate)
#define WebPInitDecoderConfigInternal (spi_codec.WebPInitDecoderConfigInternal)
/* The headers' inline wrappers call the functions by their own names; these call the table. */
#define WebPGetFeatures(data, size, features)                                                      \
    WebPGetFeaturesInternal(data, size, features, WEBP_DECODER_ABI_VERSION)
#define WebPInitDecoderConfig(config)                                                              \
    WebPInitDecoderConfigInternal(config, WEBP_DECODER_ABI_VERSION)
#define WebPAnimDecoderOptionsInit(options)                                                        \
    WebPAnimDecoderOptionsInitInternal(options, WEBP_DEMUX_ABI_VERSION)
#define WebPAnimDecoderNew(data, options)                                                          \
    WebPAnimDecoderNewInternal(data, options, WEBP_DEMUX_ABI_VERSION)

const char *const spi_plugin_texts[] = {
    "00IN",
    "ZAF WebP 読み込みプラグイン 1.0 (libwebp)",
    "*.webp",
    "WebP",
};
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

/* Bytes of the file handed to the decoder between two progress reports. */
#define PROGRESS_BYTES ((size_t)64 * 1024)
/* The animation decoder keeps two canvases of its own besides the DIB. */
#define MAX_ANIMATION_PIXELS ((uint64_t)1 << 26)

int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    return size >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0;
}

static int code_for(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OK:
        return SPI_SUCCESS;
    case VP8_STATUS_OUT_OF_MEMORY:
        return SPI_NO_MEMORY;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return SPI_UNKNOWN_FORMAT;
    default:
        return SPI_BROKEN_DATA;
    }
}

static int read_features(const SpiInput *input, WebPBitstreamFeatures *features)
{
    int result = code_for(WebPGetFeatures(input->data, input->size, features));
    if (result != SPI_SUCCESS)
        return result;
    if (features->width <= 0 || features->height <= 0)
        return SPI_BROKEN_DATA;
    return SPI_SUCCESS;
}

/* Feeds the file to an incremental decoder in pieces; a file that ends before the picture
   does is broken. */
static int decode_pieces(const SpiInput *input, WebPDecoderConfig *config, SPI_PROGRESS progress,
                         intptr_t data)
{
    WebPIDecoder *decoder = WebPIDecode(NULL, 0, config);
    if (!decoder)
        return SPI_NO_MEMORY;
    int result = SPI_BROKEN_DATA;
    size_t fed = 0;
    while (fed < input->size) {
        if (spi_progress(progress, data, (int64_t)fed, (int64_t)input->size)) {
            result = SPI_ABORT;
            break;
        }
        size_t piece = input->size - fed < PROGRESS_BYTES ? input->size - fed : PROGRESS_BYTES;
        fed += piece;
        VP8StatusCode status = WebPIUpdate(decoder, input->data, fed);
        if (status == VP8_STATUS_SUSPENDED)
            continue;
        result = code_for(status);
        break;
    }
    WebPIDelete(decoder);
    if (result == SPI_SUCCESS &&
        spi_progress(progress, data, (int64_t)input->size, (int64_t)input->size))
        result = SPI_ABORT;
    return result;
}

static void copy_canvas(SpiDib *dib, const uint8_t *canvas)
{
    size_t row_bytes = (size_t)dib->width * 4;
    for (int32_t y = 0; y < dib->height; ++y)
        memcpy(spi_dib_row(dib, (uint32_t)y), canvas + (size_t)y * row_bytes, row_bytes);
}

/* The decoder allocates its canvases as it is created, so the canvas size from the file's
   header is checked first. */
static int decode_first_frame(const SpiInput *input, const WebPBitstreamFeatures *features,
                              HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress, intptr_t data)
{
    if ((uint64_t)features->width * (uint64_t)features->height > MAX_ANIMATION_PIXELS)
        return SPI_NO_MEMORY;
    if (spi_progress(progress, data, 0, 1))
        return SPI_ABORT;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return SPI_INTERNAL_ERROR;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    WebPData file = {input->data, input->size};
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&file, &options);
    if (!decoder)
        return SPI_BROKEN_DATA;
    WebPAnimInfo info;
    int result = WebPAnimDecoderGetInfo(decoder, &info) ? SPI_SUCCESS : SPI_BROKEN_DATA;
    if (result == SPI_SUCCESS && ((int64_t)info.canvas_width != features->width ||
                                  (int64_t)info.canvas_height != features->height))
        result = SPI_BROKEN_DATA;
    SpiDib dib = {0};
    if (result == SPI_SUCCESS)
        result = spi_dib_create(&dib, info.canvas_width, info.canvas_height, 32);
    uint8_t *canvas = NULL;
    int timestamp = 0;
    if (result == SPI_SUCCESS && !WebPAnimDecoderGetNext(decoder, &canvas, &timestamp))
        result = SPI_BROKEN_DATA;
    if (result == SPI_SUCCESS) {
        copy_canvas(&dib, canvas);
        spi_dib_compose_onto_white(&dib, 0);
        if (spi_progress(progress, data, 1, 1))
            result = SPI_ABORT;
    }
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&dib, bminfo, bits);
    spi_dib_discard(&dib);
    WebPAnimDecoderDelete(decoder);
    return result;
}

int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return SPI_INTERNAL_ERROR;
    int result = read_features(input, &config.input);
    if (result != SPI_SUCCESS)
        return result;
    if (config.input.has_animation)
        return decode_first_frame(input, &config.input, bminfo, bits, progress, data);

    SpiDib dib;
    int has_alpha = config.input.has_alpha != 0;
    result = spi_dib_create(&dib, (uint32_t)config.input.width, (uint32_t)config.input.height,
                            has_alpha ? 32 : 24);
    if (result != SPI_SUCCESS)
        return result;
    config.options.flip = 1;
    config.output.colorspace = has_alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = dib.bits;
    config.output.u.RGBA.stride = (int)dib.stride;
    config.output.u.RGBA.size = dib.stride * (size_t)dib.height;

    result = decode_pieces(input, &config, progress, data);
    WebPFreeDecBuffer(&config.output);
    if (result == SPI_SUCCESS) {
        if (has_alpha)
            spi_dib_compose_onto_white(&dib, 0);
        spi_dib_hand_over(&dib, bminfo, bits);
    }
    spi_dib_discard(&dib);
    return result;
}

int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    WebPBitstreamFeatures features;
    int result = read_features(input, &features);
    if (result == SPI_SUCCESS) {
        info->width = features.width;
        info->height = features.height;
        info->colorDepth = features.has_alpha || features.has_animation ? 32 : 24;
    }
    return result;
}
