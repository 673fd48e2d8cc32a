#!/bin/sh
# Decoding into a bitmap beside the reference tools, in one run:
#  - the corpus' largest JPEG and a 6000 x 4000 JPEG against djpeg -outfile /dev/null (goal <= 1.10);
#  - a 6000 x 4000 24-bit BMP against reading the file's bytes (goal <= 1.5);
#  - peak memory while the 6000 x 4000 JPEG is loaded against the empty program plus its decoded
#    bitmap (goal <= 1.10).
set -eu
. "$(dirname "$0")/pictures.sh"
build=${ZAF_BUILD:?}
root=${ZAF_ROOT:?}
data=${ZAF_BENCH_DATA:?}
program="$build/bench/bench_decode"
[ -x "$program" ] || { echo "decode: $program is missing" >&2; exit 1; }

jpeg="$data/decode_6000x4000.jpg"
bmp="$data/decode_6000x4000.bmp"
if [ ! -f "$jpeg" ] || [ ! -f "$bmp" ]; then
  make_fractal "$data/decode_6000x4000.ppm" 11
  cjpeg -quality 90 -outfile "$jpeg" "$data/decode_6000x4000.ppm"
  convert "$data/decode_6000x4000.ppm" -type TrueColor "BMP3:$bmp"
  rm -f "$data/decode_6000x4000.ppm"
fi
largest=$(find "$root/../shared/corpus/jpeg" -name '*.jp*g' -type f -printf '%s %p\n' 2>/dev/null |
  sort -n | tail -1 | cut -d' ' -f2-)
jpegs="$jpeg"
[ -n "$largest" ] && jpegs="$largest:$jpeg"

csv="$data/decode.csv"
ZAF_DECODE_JPEG="$jpegs" ZAF_DECODE_BMP="$bmp" QT_QPA_PLATFORM=offscreen \
  "$program" --benchmark_format=csv --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true >"$csv" 2>/dev/null

print_ratios "$csv" "decode_%k" ours reference

QT_QPA_PLATFORM=offscreen "$program" --memory "$jpeg" | awk '
  { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
  END {
    reference = v["empty"] + v["bitmap"]
    printf "decode_memory_6000x4000: ours=%.1fMB reference=%.1fMB ratio=%.2f\n", v["peak"] / 1024, reference / 1024, v["peak"] / reference
  }'
