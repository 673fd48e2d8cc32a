#include "plugin_fuzzing.h"

// OpenJPEG decodes the whole picture in one call.
ZAF_PLUGIN_FUZZER_DECODING("ifjp2.spi", AllAtOnce)
