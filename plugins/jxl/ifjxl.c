/*
 * ifjxl.spi: JPEG XL pictures, bare codestreams or in their container, through libjxl. The
 * first frame (of an animation, the first shown), turned upright as its orientation field says
 * (libjxl's default), in sRGB, 8 bits a sample (libjxl rounds deeper samples), alpha composed
 * onto white. The file is handed to the decoder a piece at a time so that the host sees
 * progress and can stop it; the decoder's threads write the rows straight into the DIB.
 */
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <string.h>

#include "spi_codec.h"
#include "spi_plugin.h"

/* The codec's functions, found when the first picture is read. */
#define CODEC_FUNCTIONS(X)                                                                         \
    X(JxlDecoderCloseInput)                                                                        \
    X(JxlDecoderCreate)                                                                            \
    X(JxlDecoderDestroy)                                                                           \
    X(JxlDecoderGetBasicInfo)                                                                      \
    X(JxlDecoderProcessInput)                                                                      \
    X(JxlDecoderReleaseInput)                                                                      \
    X(JxlDecoderSetImageOutCallback)                                                               \
    X(JxlDecoderSetInput)                                                                          \
    X(JxlDecoderSetParallelRunner)                                                                 \
    X(JxlDecoderSubscribeEvents)                                                                   \
    X(JxlThreadParallelRunner)                                                                     \
    X(JxlThreadParallelRunnerCreate)                                                               \
    X(JxlThreadParallelRunnerDefaultNumWorkerThreads)                                              \
    X(JxlThreadParallelRunnerDestroy)
/* The defines below send the Jxl calls through this table. JxlThreadParallelRunner is special: it
   isn't called here but passed to the decoder as a function pointer, and that pointer also comes
   from the table. */
SPI_CODEC_TABLE(CODEC_FUNCTIONS)
#define JxlDecoderCloseInput (spi_codec.JxlDecoderCloseInput)
#define JxlDecoderCreate (spi_codec.JxlDecoderCreate)
#define JxlDecoderDestroy (spi_codec.JxlDecoderDestroy)
#define JxlDecoderGetBasicInfo (spi_codec.JxlDecoderGetBasicInfo)
#define JxlDecoderProcessInput (spi_codec.JxlDecoderProcessInput)
#define JxlDecoderReleaseInput (spi_codec.JxlDecoderReleaseInput)
#define JxlDecoderSetImageOutCallback (spi_codec.JxlDecoderSetImageOutCallback)
#define JxlDecoderSetInput (spi_codec.JxlDecoderSetInput)
#define JxlDecoderSetParallelRunner (spi_codec.JxlDecoderSetParallelRunner)
#define JxlDecoderSubscribeEvents (spi_codec.JxlDecoderSubscribeEvents)
#define JxlThreadParallelRunner (spi_codec.JxlThreadParallelRunner)
#define JxlThreadParallelRunnerCreate (spi_codec.JxlThreadParallelRunnerCreate)
#define JxlThreadParallelRunnerDefaultNumWorkerThreads                                             \
    (spi_codec.JxlThreadParallelRunnerDefaultNumWorkerThreads)
#define JxlThreadParallelRunnerDestroy (spi_codec.JxlThreadParallelRunnerDestroy)

const char *const spi_plugin_texts[] = {
    "00IN",
    "ZAF JPEG XL 読み込みプラグイン 1.0 (libjxl)",
    "*.jxl",
    "JPEG XL",
};
const int spi_plugin_text_count = sizeof spi_plugin_texts / sizeof *spi_plugin_texts;

/* The file goes to the decoder in about this many pieces, each at least this long. */
#define PIECES 16
/* Typed as size_t so that it compares with the piece length without a change of sign or width. */
#define MIN_PIECE ((size_t)256)

/* Accepts either form of the format: the two bytes that open a bare codestream, or the twelve that
   open a container. Both length tests come before the bytes are read. */
int spi_plugin_recognizes(const uint8_t *data, size_t size)
{
    static const uint8_t container[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    if (size >= 2 && data[0] == 0xff && data[1] == 0x0a)
        return 1;
    return size >= sizeof container && memcmp(data, container, sizeof container) == 0;
}

/* One decoding run, cleared by begin and released by end. write_pixels receives a pointer to it
   from the decoder's threads, so it must stay where it is while run is working. */
typedef struct Decoding {
    JxlDecoder *decoder;
    /* The thread pool, made only when pixels are wanted; null for describe. */
    void *runner;
    JxlBasicInfo info;
    SpiDib dib;
    /* 3 or 4, set from the basic information. It is also the number of bytes per pixel, both in
       what libjxl delivers and in the DIB. */
    int channels;
} Decoding;

/* Called by libjxl for a run of count pixels starting at (x, y), possibly on several threads at
   once and in any order of rows. It needs no lock: the shared fields are only read, and each call
   writes just the pixels of its own run. */
static void write_pixels(void *opaque, size_t x, size_t y, size_t count, const void *pixels)
{
    Decoding *decoding = opaque;
    SpiDib *dib = &decoding->dib;
    /* x is checked before the subtraction, which would otherwise wrap. In a picture 100 wide, a
       run of 20 at x = 90 is dropped whole, since only 10 pixels fit. */
    if (y >= (size_t)dib->height || x >= (size_t)dib->width || count > (size_t)dib->width - x)
        return;
    const uint8_t *in = pixels;
    size_t step = (size_t)decoding->channels;
    uint8_t *out = spi_dib_row(dib, (uint32_t)y) + x * step;
    /* libjxl delivers red first and the DIB wants blue first, so the two are exchanged on the way;
       alpha keeps its place. */
    for (size_t i = 0; i < count; ++i, in += step, out += step) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        if (step == 4)
            out[3] = in[3];
    }
}

/* Creates the decoder for the given events. On failure, what was already made stays in decoding,
   so the caller must call end whatever the result. */
static int begin(Decoding *decoding, int events)
{
    memset(decoding, 0, sizeof *decoding);
    decoding->decoder = JxlDecoderCreate(NULL);
    if (!decoding->decoder)
        return SPI_NO_MEMORY;
    /* Threads are worth their cost only when pixels are decoded; reading the basic information
       does without them. */
    if (events & JXL_DEC_FULL_IMAGE) {
        decoding->runner =
            JxlThreadParallelRunnerCreate(NULL, JxlThreadParallelRunnerDefaultNumWorkerThreads());
        if (!decoding->runner ||
            JxlDecoderSetParallelRunner(decoding->decoder, JxlThreadParallelRunner,
                                        decoding->runner) != JXL_DEC_SUCCESS)
            return SPI_NO_MEMORY;
    }
    /* libjxl accepts the subscription only before decoding begins. Requests for more input and
       errors are reported without being subscribed to. */
    if (JxlDecoderSubscribeEvents(decoding->decoder, events) != JXL_DEC_SUCCESS)
        return SPI_INTERNAL_ERROR;
    return SPI_SUCCESS;
}

/* Fits after any result of begin or run. The decoder goes before the runner because it holds a
   pointer to it. */
static void end(Decoding *decoding)
{
    spi_dib_discard(&decoding->dib);
    if (decoding->decoder)
        JxlDecoderDestroy(decoding->decoder);
    if (decoding->runner)
        JxlThreadParallelRunnerDestroy(decoding->runner);
}

/* Takes size and channel count from the decoder once it has reported JXL_DEC_BASIC_INFO. The DIB
   is made only if allocate is set; describe needs just the numbers. */
static int take_basic_info(Decoding *decoding, int allocate)
{
    if (JxlDecoderGetBasicInfo(decoding->decoder, &decoding->info) != JXL_DEC_SUCCESS)
        return SPI_BROKEN_DATA;
    uint32_t width = decoding->info.xsize, height = decoding->info.ysize;
    if (width == 0 || height == 0)
        return SPI_BROKEN_DATA;
    /* Checked before any DIB is created and before the sizes are cast to int32_t. */
    if (!spi_decoder_size_allowed(width, height))
        return SPI_NO_MEMORY;
    /* Any alpha at all gives 4 channels. Grey pictures also get 3, as libjxl repeats the grey
       sample in each colour when asked for three. */
    decoding->channels = decoding->info.alpha_bits ? 4 : 3;
    if (!allocate)
        return SPI_SUCCESS;
    return spi_dib_create(&decoding->dib, width, height, decoding->channels * 8);
}

/* Runs the decoder until the event stop_at (basic information, or the first full frame). */
static int run(Decoding *decoding, const SpiInput *input, JxlDecoderStatus stop_at,
               SPI_PROGRESS progress, intptr_t data)
{
    JxlDecoder *decoder = decoding->decoder;
    /* A file of 1,600,000 bytes goes in 16 pieces of up to 100,001 bytes. One of 1000 bytes would
       get pieces of 63, so the minimum of 256 applies and it goes in four. */
    size_t piece = input->size / PIECES + 1;
    if (piece < MIN_PIECE)
        piece = MIN_PIECE;
    /* How many bytes from the start of the file have been handed over, including those the decoder
       hasn't used yet. */
    size_t fed = 0;
    /* The channel count is filled in later, once the basic information is known. With 8-bit
       samples the byte order makes no difference. */
    JxlPixelFormat format = {0, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        /* The first call comes before any input is set, so it asks for more; the first piece is
           thus fed by the same branch as the later ones. */
        JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        switch (status) {
        case JXL_DEC_NEED_MORE_INPUT: {
            /* This also catches an empty file, at the first request. */
            if (fed >= input->size)
                return SPI_BROKEN_DATA; /* the file ends before the picture does */
            /* describe passes no progress function, so only a full decoding reports. The check
               comes before the next piece is handed over. */
            if (stop_at == JXL_DEC_FULL_IMAGE &&
                spi_progress(progress, data, (int64_t)fed, (int64_t)input->size))
                return SPI_ABORT;
            /* The old input must be released before new input is set, and bytes the decoder left
               unread must be given again. With 256 fed and 6 unread, start is 250; a piece of 256
               makes fed 512, and the decoder gets bytes 250 to 511. */
            size_t unread = JxlDecoderReleaseInput(decoder);
            size_t start = fed - unread;
            /* Compares with what is left rather than adding first, so the sum can't overflow and
               the last piece ends exactly at the end of the file. */
            fed = input->size - fed < piece ? input->size : fed + piece;
            if (JxlDecoderSetInput(decoder, input->data + start, fed - start) != JXL_DEC_SUCCESS)
                return SPI_INTERNAL_ERROR;
            /* Tells the decoder that nothing follows. It may be called only once the last piece
               has been set. */
            if (fed == input->size)
                JxlDecoderCloseInput(decoder);
            break;
        }
        case JXL_DEC_BASIC_INFO: {
            /* For a full decoding the DIB is created here, before the decoder asks where the
               pixels should go. */
            int result = take_basic_info(decoding, stop_at == JXL_DEC_FULL_IMAGE);
            if (result != SPI_SUCCESS || stop_at == JXL_DEC_BASIC_INFO)
                return result;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            format.num_channels = (uint32_t)decoding->channels;
            /* With a callback no full-size buffer is needed between the decoder and the DIB.
               decoding comes back to write_pixels as its opaque argument. */
            if (JxlDecoderSetImageOutCallback(decoder, &format, write_pixels, decoding) !=
                JXL_DEC_SUCCESS)
                return SPI_BROKEN_DATA;
            break;
        case JXL_DEC_FULL_IMAGE:
            /* Returning at the first full frame leaves out the later frames of an animation.
               Without a DIB there was nowhere to put pixels, so that counts as broken. */
            return decoding->dib.bits ? SPI_SUCCESS : SPI_BROKEN_DATA;
        case JXL_DEC_SUCCESS: /* the file ended without a frame */
        case JXL_DEC_ERROR:
            return SPI_BROKEN_DATA;
        default:
            break;
        }
    }
}

/* Stops at the basic information: no threads, no DIB and no progress reports. info is written on
   success only. */
int spi_plugin_describe(const SpiInput *input, PictureInfo *info)
{
    Decoding decoding;
    int result = begin(&decoding, JXL_DEC_BASIC_INFO);
    if (result == SPI_SUCCESS)
        result = run(&decoding, input, JXL_DEC_BASIC_INFO, NULL, 0);
    if (result == SPI_SUCCESS) {
        info->width = (int32_t)decoding.info.xsize;
        info->height = (int32_t)decoding.info.ysize;
        info->colorDepth = (int16_t)(decoding.channels * 8);
    }
    end(&decoding);
    return result;
}

/* The DIB grows inside run, at the basic information, and is filled by write_pixels before run
   returns. After that only composing, the last report and the hand-over remain. */
int spi_plugin_decode(const SpiInput *input, HLOCAL *bminfo, HLOCAL *bits, SPI_PROGRESS progress,
                      intptr_t data)
{
    Decoding decoding;
    /* The basic information is needed here too, as take_basic_info creates the DIB at that event. */
    int result = begin(&decoding, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    if (result == SPI_SUCCESS)
        result = run(&decoding, input, JXL_DEC_FULL_IMAGE, progress, data);
    if (result == SPI_SUCCESS) {
        /* A JPEG XL file can hold colours already multiplied by the alpha; the flag is passed on
           so that they aren't multiplied twice. */
        if (decoding.channels == 4)
            spi_dib_compose_onto_white(&decoding.dib, decoding.info.alpha_premultiplied);
        /* run reports only before it feeds a piece, so the full size is first reported here. A
           stop is still honoured, as nothing has been handed over yet. */
        if (spi_progress(progress, data, (int64_t)input->size, (int64_t)input->size))
            result = SPI_ABORT;
    }
    if (result == SPI_SUCCESS)
        spi_dib_hand_over(&decoding.dib, bminfo, bits);
    /* Discards the DIB as well, so it must come after the hand-over. */
    end(&decoding);
    return result;
}
