/*
 * A plug-in's codec library, opened on the first GetPictureInfo or GetPicture rather than linked:
 * loading the plug-in (and GetPluginInfo and IsSupported, which read no picture) then maps none
 * of the codec's code, so a program that searches its plug-ins at start pays for no codec it
 * does not use.
 *
 * After the codec's headers, a plug-in lists the functions it calls and the names to call them
 * by:
 *
 *     #define CODEC_FUNCTIONS(X) X(png_read_info) X(png_read_row)
 *     SPI_CODEC_TABLE(CODEC_FUNCTIONS)
 *     #define png_read_info (spi_codec.png_read_info)
 *     #define png_read_row (spi_codec.png_read_row)
 *
 * The libraries to open come from the build (spi_codec_libraries.h: SPI_CODEC_LIBRARIES, their
 * file names in the order given); each function is looked up in the first of them that has it,
 * its dependencies included.
 */
#ifndef ZAF_SPI_CODEC_H
#define ZAF_SPI_CODEC_H

#include <stddef.h>

#include "spi_codec_libraries.h"

/* Opens the libraries once (later calls report the first outcome) and fills slots[i] with the
   function called names[i]. SPI_SUCCESS, or SPI_INTERNAL_ERROR when a library or a function is
   missing; the reason is then written to standard error once. Safe from any thread. */
int spi_codec_bind(const char *const *libraries, size_t library_count, const char *const *names,
                   void (**slots)(void), size_t count);

#define SPI_CODEC_POINTER(name) __typeof__(&name) name;
#define SPI_CODEC_NAME(name) #name,

#define SPI_CODEC_TABLE(LIST)                                                                      \
    static struct {                                                                                \
        LIST(SPI_CODEC_POINTER)                                                                    \
    } spi_codec;                                                                                   \
    int spi_plugin_prepare(void)                                                                   \
    {                                                                                              \
        static const char *const libraries[] = {SPI_CODEC_LIBRARIES};                              \
        static const char *const names[] = {LIST(SPI_CODEC_NAME)};                                 \
        _Static_assert(sizeof spi_codec == sizeof names / sizeof *names * sizeof(void (*)(void)),  \
                       "the table holds function pointers only");                                  \
        return spi_codec_bind(libraries, sizeof libraries / sizeof *libraries, names,              \
                              (void (**)(void))(void *)&spi_codec, sizeof names / sizeof *names);  \
    }

#endif
