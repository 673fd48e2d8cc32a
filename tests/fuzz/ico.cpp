// Loads outside bytes as an icon, then draws what loaded into a small picture.

#include "graphic_fuzzing.h"
#include "platform/graphics/Icon.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    StartOffscreenQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return LoadAndDraw<TIcon>(data, size);
}
