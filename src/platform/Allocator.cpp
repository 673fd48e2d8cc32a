#include "platform/Allocator.h"

#include <malloc.h>

void TuneAllocatorForPictures()
{
    // Up to 32 MiB a block comes from the heap and is kept there when freed...
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // ...and the heap is given back once more than 64 MiB of it is free at its top.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
