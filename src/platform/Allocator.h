#pragma once

// Tunes the C library's allocator for a program that allocates and frees picture-sized blocks
// over and over (decoded rows, plug-in blocks, scaled copies). Without it glibc hands every block
// of a few megabytes back to the system when it is freed and page-faults it in again on the next
// picture, which costs more than decoding a small picture. Blocks larger than a big photo's rows
// still go straight to the system, so peak memory is unchanged.
void TuneAllocatorForPictures();
