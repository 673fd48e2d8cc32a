#pragma once

// Mirroring a picture left to right or top to bottom into an NkDIB image. The result is the
// picture as an NkDIB image would take it (16- and 32-bit pictures become 24-bit, the others keep
// their depth and palette) with its pixels swapped across the middle column or row: palette
// indices for 1-, 4- and 8-bit pictures, colours for the others. Rows are written straight from
// the source's rows, in bands over worker threads for a large picture.

#include <memory>

class TGraphic;
class TNkDIB;

enum class TMirror { LeftRight, TopBottom };

// graphic mirrored; null or an empty graphic gives an empty NkDIB image. Raises EConvertError for
// a graphic that cannot become a bitmap (an icon, a metafile). threads 0 takes the machine's
// cores, up to eight.
std::unique_ptr<TNkDIB> MirroredDib(const TGraphic *graphic, TMirror direction, int threads = 0);
