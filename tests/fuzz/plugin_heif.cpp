#include "plugin_fuzzing.h"

// libheif decodes the whole picture in one call, and its coded frame may exceed the size the file
// declares up to a square of the longer side.
ZAF_PLUGIN_FUZZER_DECODING("ifheif.spi", AllAtOnceUpToASquare)
