#include "plugin_fuzzing.h"

// libjxl is fed the file in parts, and a small file describes the whole picture in its first.
ZAF_PLUGIN_FUZZER_DECODING("ifjxl.spi", AllAtOnce)
