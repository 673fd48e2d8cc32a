#!/bin/sh
# A 6000 x 4000 picture through a Windows test plug-in under Wine: from the host's call to the
# bitmap, against the same plug-in's GetPicture timed inside the helper (goal: ratio <= 1.3).
# Also the warm IsSupported round trip (goal: <= 1 ms) and the helper's start in an existing
# prefix with Wine's server running (warm) and without (noserver), and in a new prefix (cold).
set -eu
. "$(dirname "$0")/pictures.sh"
build=${ZAF_BUILD:?}
data=${ZAF_BENCH_DATA:?}
plugin="$build/bench/win32/plain.spi"
helper="$build/zaf/zaf-spi32.exe"
program="$build/bench/bench_spi32"
if ! command -v wine >/dev/null 2>&1; then
  echo "spi32: skipped, Wine is not installed (scripts/setup --windows-plugins)"
  exit 0
fi
for needed in "$plugin" "$helper" "$program"; do
  if [ ! -e "$needed" ]; then
    echo "spi32: $needed is missing" >&2
    exit 1
  fi
done

big="$data/6000x4000.wpm"
if [ ! -f "$big" ]; then
  make_fractal "PPM:$big" 7
fi
prefixes="$data/spi32-prefixes"
mkdir -p "$prefixes"

csv="$data/spi32.csv"
ZAF_SPI32_PLUGIN="$plugin" ZAF_SPI32_FILE="$big" ZAF_SPI32_HELPER="$helper" \
  ZAF_SPI32_PREFIX="$data/spi32-wine" ZAF_SPI32_NEW_PREFIX="$prefixes" QT_QPA_PLATFORM=offscreen \
  "$program" --benchmark_format=csv --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true >"$csv" 2>/dev/null

grep -E '^"?(host|helper)/' "$csv" >"$data/spi32-picture.csv" || true
print_ratios "$data/spi32-picture.csv" spi32_picture host helper
awk -F, '
  /_median"?,/ {
    row = $1; gsub(/"/, "", row); sub(/_median$/, "", row)
    if (row == "roundtrip/IsSupported") printf "spi32_issupported: ours=%.3fms goal=1ms\n", $3 / 1000
    if (row ~ /^start\//) {
      sub(/^start\//, "", row); sub(/\/.*/, "", row)
      printf "spi32_start_%s: %.0fms\n", row, $3
    }
  }' "$csv"
