#!/bin/sh
# A PNG read through the plug-in host and the PNG plug-in, against libpng alone on the same bytes:
# the corpus' largest PNG and a 6000 x 4000 one. Goal: ratio <= 1.25.
set -eu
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
  convert -seed 7 -size 6000x4000 plasma:fractal -depth 8 "PNG24:$big"
fi
largest=$(find "$root/../shared/corpus" -name '*.png' -type f -printf '%s %p\n' 2>/dev/null |
  sort -n | tail -1 | cut -d' ' -f2-)
files="$big"
[ -n "$largest" ] && files="$largest:$big"

csv="$data/spi_png.csv"
ZAF_SPI_PNG_PLUGIN="$plugin" ZAF_SPI_PNG_FILES="$files" QT_QPA_PLATFORM=offscreen \
  "$program" --benchmark_format=csv --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true >"$csv" 2>/dev/null

# Rows "host/FILE_median" and "libpng/FILE_median": real time in ms.
awk -F, '
  /_median"?,/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    split(name, part, "/")
    t[part[1] "/" part[2]] = $3; files[part[2]] = 1
  }
  END {
    for (f in files) {
      label = f; sub(/\.png$/, "", label)
      printf "spi_png_%s: ours=%.1fms reference=%.1fms ratio=%.2f\n", label, t["host/" f], t["libpng/" f], t["host/" f] / t["libpng/" f]
    }
  }' "$csv"
