#include "plugin_fuzzing.h"

ZAF_PLUGIN_FUZZER("ifjxl.spi")
