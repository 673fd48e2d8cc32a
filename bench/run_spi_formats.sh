#!/bin/sh
# The newer formats' plug-ins on a 6000 x 4000 picture through the plug-in host, against each
# format's own command-line decoder on the same file (goal: ratio <= 1.25). The tools write
# what they can write cheapest: heif-convert a Y4M file (no RGB conversion), djxl and
# opj_decompress and dcraw_emu a PPM, rsvg-convert a PNG (it writes nothing simpler); all go to
# the scratch folder.
set -eu
. "$(dirname "$0")/pictures.sh"
build=${ZAF_BUILD:?}
root=${ZAF_ROOT:?}
data=${ZAF_BENCH_DATA:?}
program="$build/bench/bench_spi_formats"
[ -x "$program" ] || { echo "spi_formats: $program is missing" >&2; exit 1; }

source_png="$data/formats_6000x4000.png"
[ -f "$source_png" ] || make_fractal "PNG24:$source_png" 5
[ -f "$data/heic_6000x4000.heic" ] || heif-enc -q 80 -o "$data/heic_6000x4000.heic" "$source_png" >/dev/null
[ -f "$data/avif_6000x4000.avif" ] || avifenc -s 8 -j all "$source_png" "$data/avif_6000x4000.avif" >/dev/null
[ -f "$data/jxl_6000x4000.jxl" ] || cjxl "$source_png" "$data/jxl_6000x4000.jxl" -d 1 >/dev/null 2>&1
[ -f "$data/jp2_6000x4000.jp2" ] || opj_compress -i "$source_png" -o "$data/jp2_6000x4000.jp2" -r 20 >/dev/null
[ -f "$data/dng_6000x4000.dng" ] || python3 "$root/tests/data/plugins/raw/make-dng.py" --size 6000x4000 "$data/dng_6000x4000.dng"
if [ ! -f "$data/svg_6000x4000.svg" ]; then
  # 6000 x 4000 of overlapping translucent circles and bands, drawn the same way every run.
  awk 'BEGIN {
    srand(3)
    print "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6000\" height=\"4000\">"
    print "<rect width=\"6000\" height=\"4000\" fill=\"#204060\"/>"
    for (i = 0; i < 3000; i++)
      printf "<circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"#%06x\" fill-opacity=\"0.5\"/>\n", rand() * 6000, rand() * 4000, 20 + rand() * 200, int(rand() * 16777215)
    print "</svg>"
  }' >"$data/svg_6000x4000.svg"
fi

threads=$(nproc)
out="$data/formats_out"
tab=$(printf '\t')
cases="$data/heic_6000x4000.heic${tab}heif-convert %f $out.y4m >/dev/null
$data/avif_6000x4000.avif${tab}heif-convert %f $out.y4m >/dev/null
$data/jxl_6000x4000.jxl${tab}djxl %f $out.ppm >/dev/null 2>&1
$data/jp2_6000x4000.jp2${tab}opj_decompress -threads $threads -i %f -o $out.ppm >/dev/null
$data/svg_6000x4000.svg${tab}rsvg-convert %f -o $out.png
$data/dng_6000x4000.dng${tab}dcraw_emu -h -Z $out.ppm %f"

csv="$data/spi_formats.csv"
ZAF_SPI_FORMATS_FOLDER="$build/zaf" ZAF_SPI_FORMATS_CASES="$cases" QT_QPA_PLATFORM=offscreen \
  "$program" --benchmark_format=csv --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true >"$csv" 2>/dev/null

print_ratios "$csv" spi_formats host tool
