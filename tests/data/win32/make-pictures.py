#!/usr/bin/env python3
"""Writes the pictures of the Windows test plug-ins' format (binary PPM) beside this script.

colours.wpm   5 x 3, a comment in its header: rows padded by one byte in a 24-bit DIB, and text
              information for GetPictureInfo; shorter than the 2048 bytes the host pads to.
gradient.wpm  47 x 33, no comment: longer than 2048 bytes, and enough rows for a progress loop.
"""
import os

here = os.path.dirname(os.path.abspath(__file__))


def write(name, width, height, pixel, comment=None):
    header = b"P6\n"
    if comment:
        header += b"# " + comment.encode() + b"\n"
    header += b"%d %d\n255\n" % (width, height)
    body = bytes(c for y in range(height) for x in range(width) for c in pixel(x, y))
    with open(os.path.join(here, name), "wb") as out:
        out.write(header + body)


write("colours.wpm", 5, 3,
      lambda x, y: ((x * 60) % 256, (y * 120) % 256, (x * y * 40 + 7) % 256),
      comment="five by three")
write("gradient.wpm", 47, 33, lambda x, y: (x * 5, y * 7, (x + y) * 3))
