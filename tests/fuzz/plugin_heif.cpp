#include "plugin_fuzzing.h"

// libheif decodes the whole picture in one call.
ZAF_PLUGIN_FUZZER_DECODING("ifheif.spi", AllAtOnce)
