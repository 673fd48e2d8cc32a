#!/usr/bin/env python3
"""Writes the small DNG files of this folder: a 16-bit RGGB mosaic of four coloured quarters,
and the same with a full-size JPEG preview (given as a JPEG file) in a second directory
through the JPEGInterchangeFormat tags, as many cameras record theirs.

    make-dng.py [--size WIDTHxHEIGHT] OUT.dng [PREVIEW.jpg]

The size is 64 x 48 unless given (the benchmarks write a large one).
"""
import struct
import sys

WIDTH, HEIGHT = 64, 48
# linear camera values of the four quarters: top left, top right, bottom left, bottom right
QUARTERS = [(52000, 6000, 6000), (6000, 40000, 6000), (6000, 6000, 52000), (30000, 30000, 30000)]
# XYZ to linear sRGB, so that the camera's colours are sRGB's
COLOR_MATRIX = [3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570]


def mosaic():
    # only four rows differ: the top and bottom halves, each an R G row and a G B row
    kinds = {}
    for half in (0, 1):
        for parity in (0, 1):
            row = []
            for x in range(WIDTH):
                quarter = QUARTERS[2 * half + (1 if x >= WIDTH // 2 else 0)]
                site = parity * 2 + (x % 2)  # R G / G B
                row.append(quarter[0] if site == 0 else quarter[2] if site == 3 else quarter[1])
            kinds[half, parity] = struct.pack("<%dH" % WIDTH, *row)
    return b"".join(kinds[1 if y >= HEIGHT // 2 else 0, y % 2] for y in range(HEIGHT))


def main():
    global WIDTH, HEIGHT
    arguments = sys.argv[1:]
    if arguments[:1] == ["--size"]:
        WIDTH, HEIGHT = (int(n) for n in arguments[1].split("x"))
        arguments = arguments[2:]
    out = arguments[0]
    preview = open(arguments[1], "rb").read() if len(arguments) > 1 else b""
    pixels = mosaic()
    # (tag, type, values); type 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
    entries = [
        (0x00FE, 4, [0]), (0x0100, 4, [WIDTH]), (0x0101, 4, [HEIGHT]), (0x0102, 3, [16]),
        (0x0103, 3, [1]), (0x0106, 3, [32803]), (0x010F, 2, b"ZAF\0"), (0x0110, 2, b"Test\0"),
        (0x0111, 4, ["pixels"]), (0x0112, 3, [1]), (0x0115, 3, [1]), (0x0116, 4, [HEIGHT]),
        (0x0117, 4, [len(pixels)]), (0x011C, 3, [1]),
    ]
    entries += [
        (0x828D, 3, [2, 2]), (0x828E, 1, [0, 1, 1, 2]), (0xC612, 1, [1, 4, 0, 0]),
        (0xC613, 1, [1, 1, 0, 0]), (0xC614, 2, b"ZAF Test\0"), (0xC61D, 4, [65535]),
        (0xC621, 10, [(round(v * 10000), 10000) for v in COLOR_MATRIX]),
        (0xC628, 5, [(1, 1)] * 3), (0xC65A, 3, [21]),
    ]
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 10: 8}
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    extra = b""
    blobs = {"pixels": pixels, "preview": preview}
    # the large blobs after the directory's outside values
    fields = []
    for tag, kind, values in entries:
        count = len(values)
        if kind == 5 or kind == 10:
            raw = b"".join(struct.pack("<ii" if kind == 10 else "<II", *v) for v in values)
        elif kind == 2 or kind == 1:
            raw = bytes(values)
        else:
            raw = b"".join(struct.pack("<H" if kind == 3 else "<I", v if not isinstance(v, str) else 0)
                           for v in values)
        fields.append([tag, kind, count, raw, values])
    for field in fields:
        if len(field[3]) > 4:
            field.append(data_at + len(extra))
            extra += field[3] + (b"\0" if len(field[3]) % 2 else b"")
        else:
            field.append(None)
    blob_at = {}
    position = data_at + len(extra)
    for name in ("pixels", "preview"):
        blob_at[name] = position
        position += len(blobs[name])
    out_bytes = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(fields))
    for tag, kind, count, raw, values, offset in fields:
        if values and isinstance(values[0], str):
            raw = struct.pack("<I", blob_at[values[0]])
        out_bytes += struct.pack("<HHI", tag, kind, count)
        out_bytes += struct.pack("<I", offset) if offset is not None else raw.ljust(4, b"\0")
    if preview:
        # a second directory for the preview, after everything else
        second_at = position + (position % 2)
        out_bytes += struct.pack("<I", second_at) + extra + pixels + preview
        out_bytes += b"\0" * (second_at - position)
        preview_entries = [(0x00FE, 4, 1), (0x0100, 4, WIDTH), (0x0101, 4, HEIGHT),
                           (0x0103, 3, 6), (0x0201, 4, blob_at["preview"]),
                           (0x0202, 4, len(preview))]
        out_bytes += struct.pack("<H", len(preview_entries))
        for tag, kind, value in preview_entries:
            out_bytes += struct.pack("<HHI", tag, kind, 1)
            out_bytes += struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        out_bytes += struct.pack("<I", 0)
    else:
        out_bytes += struct.pack("<I", 0) + extra + pixels
    open(out, "wb").write(out_bytes)


if __name__ == "__main__":
    main()
