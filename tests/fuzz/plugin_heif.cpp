#include "plugin_fuzzing.h"

ZAF_PLUGIN_FUZZER("ifheif.spi")
