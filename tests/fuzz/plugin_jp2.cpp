#include "plugin_fuzzing.h"

ZAF_PLUGIN_FUZZER("ifjp2.spi")
