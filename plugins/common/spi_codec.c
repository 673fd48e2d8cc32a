#define _POSIX_C_SOURCE 200809L

#include "spi_codec.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "spi_plugin.h"

static pthread_mutex_t bind_lock = PTHREAD_MUTEX_INITIALIZER;
static int bind_state = -1; /* -1 not tried yet, else the outcome */

/* The libraries stay open for the rest of the run, also after the plug-in itself is unloaded:
   several codecs keep process-wide state that must not be torn down and set up again. */
static int bind_all(const char *const *libraries, size_t library_count, const char *const *names,
                    void (**slots)(void), size_t count)
{
    void *handles[8];
    if (library_count > sizeof handles / sizeof *handles)
        return SPI_INTERNAL_ERROR;
    for (size_t i = 0; i < library_count; ++i) {
        handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char *reason = dlerror();
            fprintf(stderr, "zaf plug-in: %s\n", reason ? reason : libraries[i]);
            return SPI_INTERNAL_ERROR;
        }
    }
    for (size_t n = 0; n < count; ++n) {
        void *found = NULL;
        for (size_t i = 0; i < library_count && !found; ++i)
            found = dlsym(handles[i], names[n]);
        if (!found) {
            fprintf(stderr, "zaf plug-in: %s is missing from %s\n", names[n], libraries[0]);
            return SPI_INTERNAL_ERROR;
        }
        /* A function's address as the object pointer dlsym returns it. */
        memcpy(&slots[n], &found, sizeof found);
    }
    return SPI_SUCCESS;
}

int spi_codec_bind(const char *const *libraries, size_t library_count, const char *const *names,
                   void (**slots)(void), size_t count)
{
    pthread_mutex_lock(&bind_lock);
    if (bind_state < 0)
        bind_state = bind_all(libraries, library_count, names, slots, count);
    int result = bind_state;
    pthread_mutex_unlock(&bind_lock);
    return result;
}
