#!/bin/sh
# A PNG read through the plug-in host and the PNG plug-in, against libpng alone on the same bytes:
# the corpus' largest PNG and a 6000 x 4000 one. Goal: ratio <= 1.25.
set -eu
. "$(dirname "$0")/pictures.sh"
build=${ZAF_BUILD:?}
root=${ZAF_ROOT:?}
data=${ZAF_BENCH_DATA:?}
plugin="$build/zaf/ifpng.spi"
program="$build/bench/bench_spi_png"
for needed in "$plugin" "$program"; do
  if [ ! -e "$needed" ]; then
    echo "spi_png: $needed is missing" >&2
    exit 1
  fi
done

big="$data/6000x4000.png"
if [ ! -f "$big" ]; then
  make_fractal "PNG24:$big" 7
fi
largest=$(find "$root/../shared/corpus" -name '*.png' -type f -printf '%s %p\n' 2>/dev/null |
  sort -n | tail -1 | cut -d' ' -f2-)
files="$big"
[ -n "$largest" ] && files="$largest:$big"

csv="$data/spi_png.csv"
ZAF_SPI_PNG_PLUGIN="$plugin" ZAF_SPI_PNG_FILES="$files" QT_QPA_PLATFORM=offscreen \
  "$program" --benchmark_format=csv --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true >"$csv" 2>/dev/null

print_ratios "$csv" spi_png host libpng
