#pragma once

// Reads the picture of an icon file: the directory, then the entry best for display (the largest,
// then the deepest), a DIB with its AND mask or a PNG stream, decoded into an ARGB32 image whose
// transparent pixels are those the mask or the alpha channel leaves out.

#include <cstddef>
#include <cstdint>

#include <QImage>

struct IconPicture {
    QImage image; // ARGB32, not premultiplied
    int bitCount = 0;
    int entryCount = 0;
};

// Raises EInvalidGraphic ("アイコンのデータが壊れています" and kin) for anything that is not a
// readable icon file.
IconPicture ReadIconFile(const std::uint8_t *data, std::size_t size);
