#!/bin/sh
# Saving a 6000 x 4000 picture beside the reference tools, in one run, from the same pixels:
#  - as JPEG q80 against cjpeg -quality 80 on a PPM (goal <= 1.05), and progressive against
#    cjpeg -quality 80 -progressive (goal <= 1.05);
#  - as a 24-bit BMP against dd writing the same number of bytes (goal <= 1.2).
set -eu
. "$(dirname "$0")/pictures.sh"
build=${ZAF_BUILD:?}
data=${ZAF_BENCH_DATA:?}
program="$build/bench/bench_save"
[ -x "$program" ] || { echo "save: $program is missing" >&2; exit 1; }

ppm="$data/save_6000x4000.ppm"
bmp="$data/save_6000x4000.bmp"
if [ ! -f "$ppm" ] || [ ! -f "$bmp" ]; then
  make_fractal "$ppm" 13
  convert "$ppm" -type TrueColor "BMP3:$bmp"
fi
out="$data/save-out"
mkdir -p "$out"

csv="$data/save.csv"
ZAF_SAVE_PPM="$ppm" ZAF_SAVE_BMP="$bmp" ZAF_SAVE_OUT="$out" QT_QPA_PLATFORM=offscreen \
  "$program" --benchmark_format=csv --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true >"$csv" 2>/dev/null
rm -rf "$out"

print_ratios "$csv" "save_%k" ours reference
