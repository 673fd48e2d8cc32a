#!/bin/sh
# Remakes the small pictures of the newer formats in heif/, jxl/, jp2/, svg/ and raw/ with
# Debian's own encoders (libheif-examples, libavif-bin, libjxl-tools, libopenjp2-tools,
# librsvg2-bin, libraw-bin, imagemagick), and each reference rendering beside them with the
# format's own decoder. The tests read the committed files; this only records how they were
# made.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sources: an opaque picture with edges and gradients, one with graded alpha, one of
# 16-bit samples.
convert -size 64x48 gradient:'#d03020-#2040e0' \
  -fill '#f0e020' -draw 'circle 20,24 20,12' -fill '#108030' -draw 'rectangle 40,6 58,40' \
  -depth 8 -define png:color-type=2 opaque.png
convert -size 48x32 gradient:'#ff0000-#0000ff' \( -size 48x32 gradient:white-black -rotate 0 \) \
  -alpha off -compose copy_opacity -composite -depth 8 -define png:color-type=6 alpha.png
convert -size 40x30 gradient:'#000000-#ffffff' -depth 16 deep.png

mkdir -p "$here/heif" "$here/jxl" "$here/jp2" "$here/svg" "$here/raw"

# HEIF (x265) and AVIF (libaom), lossy: the reference is libheif's own rendering.
heif-enc -q 80 -o "$here/heif/opaque.heic" opaque.png >/dev/null
heif-enc -q 80 -o "$here/heif/alpha.heic" alpha.png >/dev/null
heif-enc -q 80 -b 10 -o "$here/heif/deep10.heic" deep.png >/dev/null
avifenc -s 8 opaque.png "$here/heif/opaque.avif" >/dev/null
avifenc -s 8 alpha.png "$here/heif/alpha.avif" >/dev/null
avifenc -s 8 -d 12 deep.png "$here/heif/deep12.avif" >/dev/null
avifenc -s 8 -l opaque.png "$here/heif/lossless.avif" >/dev/null
for f in opaque.heic alpha.heic deep10.heic opaque.avif alpha.avif deep12.avif; do
  heif-convert "$here/heif/$f" "$here/heif/${f%.*}-${f#*.}.ref.png" >/dev/null
done
cp opaque.png "$here/heif/lossless-avif.ref.png"

# JPEG XL: lossless pictures are their sources; the lossy one is djxl's rendering.
cjxl opaque.png "$here/jxl/lossless.jxl" -d 0 >/dev/null 2>&1
cjxl alpha.png "$here/jxl/alpha.jxl" -d 0 >/dev/null 2>&1
cjxl deep.png "$here/jxl/deep16.jxl" -d 0 >/dev/null 2>&1
cjxl opaque.png "$here/jxl/lossy.jxl" -d 1.5 >/dev/null 2>&1
djxl "$here/jxl/lossy.jxl" "$here/jxl/lossy.ref.png" >/dev/null 2>&1
# A JPEG whose EXIF says "turn 90 degrees clockwise", recompressed: cjxl carries the orientation
# into the codestream, and djxl's rendering is upright (20 x 40).
convert -size 40x20 gradient:'#e02020-#2020e0' -fill '#20c020' -draw 'rectangle 0,0 9,9' \
  -quality 95 sideways.jpg
python3 - <<'PY'
import struct
jpeg = open("sideways.jpg", "rb").read()
tiff = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + b"\0" * 4
exif = b"Exif\0\0" + tiff
open("sideways.jpg", "wb").write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + jpeg[2:])
PY
cjxl sideways.jpg "$here/jxl/oriented.jxl" >/dev/null 2>&1
djxl "$here/jxl/oriented.jxl" "$here/jxl/oriented.ref.png" >/dev/null 2>&1
cp opaque.png "$here/jxl/lossless.ref.png"
cp alpha.png "$here/jxl/alpha.ref.png"
cp deep.png "$here/jxl/deep16.ref.png"

# JPEG 2000: opj_decompress's renderings are the references.
opj_compress -i opaque.png -o "$here/jp2/lossless.jp2" >/dev/null
opj_compress -i opaque.png -o "$here/jp2/lossless.j2k" >/dev/null
opj_compress -i alpha.png -o "$here/jp2/alpha.jp2" >/dev/null
opj_compress -i deep.png -o "$here/jp2/deep16.jp2" -n 3 >/dev/null
opj_compress -i opaque.png -o "$here/jp2/lossy.jp2" -I -r 20 >/dev/null
for f in lossless alpha deep16 lossy; do
  opj_decompress -i "$here/jp2/$f.jp2" -o "$here/jp2/$f.ref.png" >/dev/null
done

# SVG: rsvg-convert's renderings, at the drawing's own size, and 1024 px wide for the drawing
# that has only a view box.
rsvg-convert "$here/svg/drawing.svg" -o "$here/svg/drawing.ref.png"
rsvg-convert -w 1024 "$here/svg/viewbox.svg" -o "$here/svg/viewbox.ref.png"

# Camera raw: DNG files of our own writing; LibRaw's half-size rendering, and the preview.
python3 "$here/raw/make-dng.py" "$here/raw/mosaic.dng"
convert -size 64x48 gradient:'#203080-#f0a030' -quality 92 "$here/raw/preview.jpg"
python3 "$here/raw/make-dng.py" "$here/raw/preview.dng" "$here/raw/preview.jpg"
dcraw_emu -h -Z "$work/mosaic.ppm" "$here/raw/mosaic.dng" >/dev/null
convert "$work/mosaic.ppm" "$here/raw/mosaic.ref.png"
