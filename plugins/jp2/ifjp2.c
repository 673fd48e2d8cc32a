/*
 * ifjp2.spi: JPEG 2000 pictures, JP2 files and bare codestreams, through OpenJPEG. The whole
 * picture at full resolution (OpenJPEG's strict mode: a file cut short is broken, not shown in
 * part), grey or colour, sYCC turned into RGB, samples of any precision scaled to 8 bits, alpha
 * composed onto white. OpenJPEG decodes in one call that reports nothing, so the host hears of
 * progress before and after it and while the rows are converted.
 */
#include <openjpeg.h>
#include <string.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(opj_codec_set_threads)                                                                       \
    X(opj_create_decompress)                                                                       \
    X(opj_decode)                                                                                  \
    X(opj_decoder_set_strict_mode)                                                                 \
    X(opj_destroy_codec)                                                                           \
    X(opj_end_decompress)                                                                          \
    X(opj_get_num_cpus)                                                                            \
    X(opj_image_destroy)                                                                           \
    X(opj_read_header)                                                                             \
    X(opj_set_default_decoder_parameters)                                                          \
    X(opj_set_error_handler)                                                                       \
    X(opj_set_info_handler)                                                                        \
    X(opj_set_warning_handler)                                                                     \
    X(opj_setup_decoder)                                                                           \
    X(opj_stream_create)                                                                           \
    X(opj_stream_destroy)                                                                          \
    X(opj_stream_set_read_function)                                                                \
    X(opj_stream_set_seek_function)                                                                \
    X(opj_stream_set_skip_function)                                                                \
    X(opj_stream_set_user_data)                                                                    \
    X(opj_stream_set_user_data_length)
/* The defines that follow turn each plain opj_ call into a call through spi_codec, so the code
   below reads like ordinary OpenJPEG code. A function newly used here needs an entry in the list
   and a define of its own; with the define missing, the call would go to the library's symbol
   directly instead of through the table. */
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define opj_codec_set_threads (spi_codec.opj_codec_set_threads)
#define opj_create_decompress (spi_codec.opj_create_decompress)
#define opj_decode (spi_codec.opj_decode)
#define opj_decoder_set_strict_mode (spi_codec.opj_decoder_set_strict_mode)
#define opj_destroy_codec (spi_codec.opj_destroy_codec)
#define opj_end_decompress (spi_codec.opj_end_decompress)
#define opj_get_num_cpus (spi_codec.opj_get_num_cpus)
#define opj_image_destroy (spi_codec.opj_image_destroy)
#define opj_read_header (spi_codec.opj_read_header)
#define opj_set_default_decoder_parameters (spi_codec.opj_set_default_decoder_parameters)
#define opj_set_error_handler (spi_codec.opj_set_error_handler)
#define opj_set_info_handler (spi_codec.opj_set_info_handler)
#define opj_set_warning_handler (spi_codec.opj_set_warning_handler)
#define opj_setup_decoder (spi_codec.opj_setup_decoder)
#define opj_stream_create (spi_codec.opj_stream_create)
#define opj_stream_destroy (spi_codec.opj_stream_destroy)
#define opj_stream_set_read_function (spi_codec.opj_stream_set_read_function)
#define opj_stream_set_seek_function (spi_codec.opj_stream_set_seek_function)
#define opj_stream_set_skip_function (spi_codec.opj_stream_set_skip_function)
#define opj_stream_set_user_data (spi_codec.opj_stream_set_user_data)
#define opj_stream_set_user_data_length (spi_codec.opj_stream_set_user_data_length)

const char *const spi_plugin_texts[] = {
    "00IN",  "ZAF JPEG 2000 読み込みプラグイン 1.0 (OpenJPEG)",
    "*.jp2", "JPEG 2000",
    "*.j2k", "JPEG 2000 コードストリーム",
    "*.j2c", "JPEG 2000 コードストリーム",
};
/* Counts strings, not pairs: the two leading texts and three pattern and name pairs make 8. */
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

/* Progress is told in thousandths: 0 to 500 stands for OpenJPEG's decoding, 500 to 1000 for the
   conversion of the rows. */
#define PROGRESS_TOTAL 1000

/* Used twice: to recognize a file and, in begin, to choose between OpenJPEG's JP2 and codestream
   decoders. */
static const uint8_t jp2_signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
static const uint8_t j2k_signature[4] = {0xff, 0x4f, 0xff, 0x51};

/* Each length test stands before its memcmp, so a short or empty buffer is refused without a read
   past its end. No codec function is called here. */
int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    return (size >= sizeof jp2_signature &&
            memcmp(data, jp2_signature, sizeof jp2_signature) == 0) ||
           (size >= sizeof j2k_signature && memcmp(data, j2k_signature, sizeof j2k_signature) == 0);
}

/* The file in memory as an OpenJPEG stream. */
typedef struct Reader {
    /* Borrowed from the caller; its bytes must stay in place until the stream is destroyed. */
    const SpiInput *input;
    /* Offset of the next byte, kept within 0..size by the three callbacks below. They rely on
       this: size - at would wrap round if at ever passed the end. */
    size_t at;
} Reader;

/* Gives OpenJPEG as much as is left, up to count. With 10 bytes left and 65536 asked for, it
   copies 10 and returns 10; the next call returns -1. */
static OPJ_SIZE_T read_bytes(void *buffer, OPJ_SIZE_T count, void *user)
{
    Reader *reader = user;
    size_t left = reader->input->size - reader->at;
    /* OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream, so the end is told this way and not
       as a count of 0. */
    if (left == 0)
        return (OPJ_SIZE_T)-1;
    if (count > left)
        count = left;
    memcpy(buffer, reader->input->data + reader->at, count);
    reader->at += count;
    return count;
}

/* Moves the position by count, which may be negative, and returns the distance really moved. At 90
   of 100 bytes, a skip of 20 stops at 100 and returns 10. At 3, a skip of -5 returns -1 and leaves
   the position alone. */
static OPJ_OFF_T skip_bytes(OPJ_OFF_T count, void *user)
{
    Reader *reader = user;
    if (count < 0) {
        if ((size_t)-count > reader->at)
            return -1;
    } else if ((uint64_t)count > reader->input->size - reader->at) {
        /* A skip past the end is cut down to the bytes left, which keeps the position within the
           file. */
        count = (OPJ_OFF_T)(reader->input->size - reader->at);
    }
    reader->at = (size_t)((OPJ_OFF_T)reader->at + count);
    return count;
}

/* Sets an absolute position. The end itself (position == size) is allowed, and a read from there
   reports the end of the stream; anything beyond fails and leaves the position as it was. */
static OPJ_BOOL seek_to(OPJ_OFF_T position, void *user)
{
    Reader *reader = user;
    /* The sign is tested first, as a negative position cast to unsigned would turn into a huge
       one. */
    if (position < 0 || (uint64_t)position > reader->input->size)
        return OPJ_FALSE;
    reader->at = (size_t)position;
    return OPJ_TRUE;
}

/* Takes the codec's info, warning and error messages and drops them; failures are noticed by the
   return values of the calls instead. */
static void quiet(const char *message, void *user)
{
    (void)message;
    (void)user;
}

/* What one call of describe or decode holds. The stream keeps a pointer to the reader inside this
   struct, so the struct must not be copied or moved between begin and end. */
typedef struct Decoding {
    Reader reader;
    opj_stream_t *stream;
    opj_codec_t *codec;
    /* Made by opj_read_header with sizes and component data only; the samples come with
       opj_decode. */
    opj_image_t *image;
    uint32_t width, height;
} Decoding;

/* Releases whatever begin managed to create. Each pointer is tested, so it fits after any result
   of begin, including a failure halfway. It doesn't clear the pointers and must run just once. */
static void end(Decoding *decoding)
{
    if (decoding->image)
        opj_image_destroy(decoding->image);
    if (decoding->codec)
        opj_destroy_codec(decoding->codec);
    if (decoding->stream)
        opj_stream_destroy(decoding->stream);
}

/* Reads the headers and checks the components: 1 to 4 of them, each covering the picture. */
static int begin(Decoding *decoding, const SpiInput *input, int threads)
{
    /* Cleared before anything can fail, since end decides by null pointers what there is to
       release. */
    memset(decoding, 0, sizeof *decoding);
    decoding->reader.input = input;
    /* Whatever lacks the JP2 signature is taken for a bare codestream; if it isn't one,
       opj_read_header refuses it below. */
    int jp2 = input->size >= sizeof jp2_signature &&
              memcmp(input->data, jp2_signature, sizeof jp2_signature) == 0;
    decoding->stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    decoding->codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    /* Both are created before the test. If only one of them succeeded, the caller's end releases
       it. */
    if (!decoding->stream || !decoding->codec)
        return SPI_NO_MEMORY;
    /* No release function is given (NULL), because the reader belongs to the Decoding and not to
       the stream. */
    opj_stream_set_user_data(decoding->stream, &decoding->reader, NULL);
    /* A stream made of callbacks doesn't know its own size; OpenJPEG uses this length to tell how
       many bytes remain. */
    opj_stream_set_user_data_length(decoding->stream, input->size);
    opj_stream_set_read_function(decoding->stream, read_bytes);
    opj_stream_set_skip_function(decoding->stream, skip_bytes);
    opj_stream_set_seek_function(decoding->stream, seek_to);
    /* Set before the setup and the header, so that messages from those calls are dropped as well. */
    opj_set_info_handler(decoding->codec, quiet, NULL);
    opj_set_warning_handler(decoding->codec, quiet, NULL);
    opj_set_error_handler(decoding->codec, quiet, NULL);

    opj_dparameters_t parameters;
    /* The defaults leave out no resolution level and no quality layer, which gives the picture at
       its full size. */
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(decoding->codec, &parameters) ||
        !opj_decoder_set_strict_mode(decoding->codec, OPJ_TRUE))
        return SPI_INTERNAL_ERROR;
    /* OpenJPEG wants the thread count after the setup and before the header is read. The result
       isn't checked, since the picture can be decoded on a single thread too. */
    if (threads > 1)
        opj_codec_set_threads(decoding->codec, threads);
    if (!opj_read_header(decoding->stream, decoding->codec, &decoding->image) || !decoding->image)
        return SPI_BROKEN_DATA;

    const opj_image_t *image = decoding->image;
    /* The corners are unsigned, so their order has to be checked before the subtraction below,
       which would otherwise wrap to a huge size. The limit of 4 components matches the channels
       array in convert. */
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps < 1 ||
        image->numcomps > 4)
        return SPI_BROKEN_DATA;
    /* The picture may start away from the grid's origin: x0 = 16 and x1 = 656 give a width of 640. */
    decoding->width = image->x1 - image->x0;
    decoding->height = image->y1 - image->y0;
    /* Judged from the header alone, before opj_decode takes room for the samples and before the
       sizes are cast to int32_t. */
    if (!spi_decoder_size_allowed(decoding->width, decoding->height))
        return SPI_NO_MEMORY;
    return SPI_SUCCESS;
}

/* Goes by the number of components alone: 2 is grey with alpha, 4 is three colours with alpha. The
   alpha is taken to be the last component, and convert reads it from there. */
static int has_alpha(const opj_image_t *image)
{
    return image->numcomps == 2 || image->numcomps == 4;
}

/* Reads only the headers, so it is cheap even for a large picture. info is written on success
   only, and end runs on both paths. */
int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    Decoding decoding;
    /* One thread is enough, as no samples are decoded. */
    int result = begin(&decoding, input, 1);
    if (result == SPI_SUCCESS) {
        info->width = (int32_t)decoding.width;
        info->height = (int32_t)decoding.height;
        /* The same choice as in spi_plugin_decode, so the depth told here is that of the DIB made
           there. */
        info->colorDepth = has_alpha(decoding.image) ? 32 : 24;
    }
    end(&decoding);
    return result;
}

/* One decoded component as 8-bit samples of the picture's grid. */
typedef struct Channel {
    /* Points into the image's own samples and is valid only until end destroys the image. */
    const OPJ_INT32 *data;
    /* width and height count the component's own samples; dx and dy say how many picture pixels
       one sample spans across and down. */
    uint32_t width, height, dx, dy;
    int32_t offset; /* added to a signed sample */
    uint32_t max;   /* the largest sample */
} Channel;

/* Fills channel from one component, or returns 0 if it can't be used. Works only after opj_decode,
   as the data pointer is null until then. Signed 8-bit samples get offset 128 and max 255;
   unsigned 12-bit ones get offset 0 and max 4095. */
static int take_channel(const opj_image_t *image, unsigned index, Channel *channel)
{
    const opj_image_comp_t *comp = &image->comps[index];
    /* sample divides by dx, dy and max and subtracts 1 from width and height, so none of these may
       be zero. A precision of at most 31 keeps the offset within int32_t. */
    if (!comp->data || comp->w == 0 || comp->h == 0 || comp->dx == 0 || comp->dy == 0 ||
        comp->prec == 0 || comp->prec > 31)
        return 0;
    channel->data = comp->data;
    channel->width = comp->w;
    channel->height = comp->h;
    channel->dx = comp->dx;
    channel->dy = comp->dy;
    channel->offset = comp->sgnd ? (int32_t)(1u << (comp->prec - 1)) : 0;
    channel->max = (uint32_t)((1ull << comp->prec) - 1);
    return 1;
}

/* The sample of the channel at the picture's pixel (x, y), scaled to 0..255. */
static int sample(const Channel *channel, uint32_t x, uint32_t y)
{
    /* The nearest sample is repeated, not blended: with dx = 2, pixels 6 and 7 both read column 3.
       A component that ends before the picture does repeats its last column or row. */
    uint32_t cx = x / channel->dx, cy = y / channel->dy;
    if (cx >= channel->width)
        cx = channel->width - 1;
    if (cy >= channel->height)
        cy = channel->height - 1;
    /* Added in 64 bits, as a large sample plus the offset could overflow 32. The row product is
       made in size_t for the same reason. */
    int64_t value = (int64_t)channel->data[(size_t)cy * channel->width + cx] + channel->offset;
    /* Decoded samples can lie outside their stated precision, so they are limited before scaling. */
    if (value < 0)
        value = 0;
    if (value > channel->max)
        value = channel->max;
    /* Half of max is added to round to the nearest. A 12-bit 2048 gives (522240 + 2047) / 4095 =
       128; 8-bit samples come out unchanged. */
    return (int)((value * 255 + channel->max / 2) / channel->max);
}

/* Needed for the sYCC results, which can leave 0..255: luma 255 with cr 127 gives a red of 433,
   stored as 255. */
static uint8_t clamp(int value)
{
    return (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
}

/* Writes the decoded components into the DIB from row 0 on. On failure or a stop the DIB is left
   partly filled, and the caller discards it. */
static int convert(const opj_image_t *image, SpiDib *dib, SPI_PROGRESS progress, intptr_t data)
{
    Channel channels[4];
    /* Every component is checked before the first pixel, so that sample can do without checks of
       its own. */
    for (unsigned c = 0; c < image->numcomps; ++c)
        if (!take_channel(image, c, &channels[c]))
            return SPI_BROKEN_DATA;
    int colour = image->numcomps >= 3;
    /* Any other colour space with three or more components is taken as RGB. */
    int sycc = colour && image->color_space == OPJ_CLRSPC_SYCC;
    int alpha = has_alpha(image);
    /* Bytes per pixel. It must agree with the 24 or 32 bits the DIB was created with; both follow
       from has_alpha. */
    size_t step = alpha ? 4 : 3;
    for (uint32_t y = 0; y < (uint32_t)dib->height; ++y) {
        /* This is the second half of the progress: row 100 of 200 reports 500 + 500 * 100 / 200 =
           750. The 64-bit cast keeps the product from overflowing. */
        if (spi_band_starts(y, (uint32_t)dib->height) &&
            spi_progress(progress, data,
                         PROGRESS_TOTAL / 2 + PROGRESS_TOTAL / 2 * (int64_t)y / dib->height,
                         PROGRESS_TOTAL))
            return SPI_ABORT;
        uint8_t *out = spi_dib_row(dib, y);
        for (uint32_t x = 0; x < (uint32_t)dib->width; ++x, out += step) {
            /* A grey picture uses its one sample for all three colours. */
            int r = sample(&channels[0], x, y), g = r, b = r;
            if (colour) {
                g = sample(&channels[1], x, y);
                b = sample(&channels[2], x, y);
                if (sycc) { /* full-range BT.601, as OpenJPEG's own tools convert it */
                    /* Chroma is stored around 128, so that is taken off first. The cast to int
                       cuts towards zero, hence the half added with a sign. Samples 100, 128, 228
                       give cr = 100 and so red 240, green 29, blue 100. */
                    int luma = r, cb = g - 128, cr = b - 128;
                    r = luma + (int)(1.402 * cr + (cr >= 0 ? 0.5 : -0.5));
                    g = luma - (int)(0.344 * cb + 0.714 * cr + (cb + cr >= 0 ? 0.5 : -0.5));
                    b = luma + (int)(1.772 * cb + (cb >= 0 ? 0.5 : -0.5));
                }
            }
            /* A DIB stores blue first. */
            out[0] = clamp(b);
            out[1] = clamp(g);
            out[2] = clamp(r);
            if (alpha)
                out[3] = (uint8_t)sample(&channels[image->numcomps - 1], x, y);
        }
    }
    return SPI_SUCCESS;
}

/* Each step runs only while result is still SPI_SUCCESS, and the release at the bottom runs on all
   paths. bminfo and bits are passed on only when everything has succeeded. */
int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    Decoding decoding;
    /* Zeroed here because spi_dib_discard is called even when begin fails and no DIB has been
       made. */
    SpiDib dib = {0};
    int result = begin(&decoding, input, opj_get_num_cpus());
    /* The last chance to stop before opj_decode, which can't be interrupted from here. */
    if (result == SPI_SUCCESS && spi_progress(progress, data, 0, PROGRESS_TOTAL))
        result = SPI_ABORT;
    /* opj_end_decompress reads what follows the picture data and runs only if opj_decode
       succeeded. A failure of either makes the file broken. */
    if (result == SPI_SUCCESS && (!opj_decode(decoding.codec, decoding.stream, decoding.image) ||
                                  !opj_end_decompress(decoding.codec, decoding.stream)))
        result = SPI_BROKEN_DATA;
    /* Created after decoding, so a broken file costs no DIB memory. */
    if (result == SPI_SUCCESS)
        result = spi_dib_create(&dib, decoding.width, decoding.height,
                                has_alpha(decoding.image) ? 32 : 24);
    if (result == SPI_SUCCESS && spi_progress(progress, data, PROGRESS_TOTAL / 2, PROGRESS_TOTAL))
        result = SPI_ABORT;
    if (result == SPI_SUCCESS)
        result = convert(decoding.image, &dib, progress, data);
    if (result == SPI_SUCCESS) {
        /* The 0 says that the colours haven't been multiplied by the alpha. */
        if (has_alpha(decoding.image))
            spi_dib_compose_onto_white(&dib, 0);
        /* The host can still stop at this last report, which is why it comes before the DIB is
           handed over. */
        if (spi_progress(progress, data, PROGRESS_TOTAL, PROGRESS_TOTAL))
            result = SPI_ABORT;
    }
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&dib, bminfo, bits);
    /* Also reached after a hand-over, so spi_dib_hand_over has to leave nothing in dib that the
       host now owns. */
    spi_dib_discard(&dib);
    end(&decoding);
    return result;
}
