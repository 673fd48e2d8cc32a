#!/bin/sh
# From launch to the first picture painted, for a 6000 × 4000 JPEG named on the command line:
# ZAF beside feh on the same file, under one Xvfb (1024 × 768 × 24, no window manager), timed by
# xshow-probe, alternating the two, seven runs each; the medians of pic_ms are compared.
set -eu
. "$(dirname "$0")/pictures.sh"
: "${ZAF_BUILD:?}" "${ZAF_BENCH_DATA:?}" "${ZAF_ROOT:?}"
runs=7
folder="$ZAF_BENCH_DATA/launch_6000x4000"
picture="$folder/photo.jpg"
if [ ! -f "$picture" ]; then
  mkdir -p "$folder"
  make_photo "$picture"
fi

probe="$ZAF_BUILD/xshow-probe"
source="$ZAF_ROOT/../shared/bench/xshow-probe.c"
if [ ! -x "$probe" ] || [ "$source" -nt "$probe" ]; then
  cc -O2 -o "$probe" "$source" -lX11
fi

# A copy of the program folder, so that the run's settings file stays out of the build.
program="$ZAF_BENCH_DATA/launch_program"
rm -rf "$program"
cp -r "$ZAF_BUILD/zaf" "$program"
home="$ZAF_BENCH_DATA/launch_home"
mkdir -p "$home"

exec 3>"$ZAF_BENCH_DATA/launch_display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
tries=0
until [ -s "$ZAF_BENCH_DATA/launch_display" ]; do
  tries=$((tries + 1))
  [ $tries -lt 100 ] || { echo "launch: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
display=":$(cat "$ZAF_BENCH_DATA/launch_display")"

results="$ZAF_BENCH_DATA/launch_results"
: >"$results"
i=0
while [ $i -lt $runs ]; do
  DISPLAY=$display HOME="$home" XDG_CONFIG_HOME="$home" QT_QPA_PLATFORM=xcb \
    "$probe" -n "ZAF Halycon" -- "$program/zaf" "$picture" 2>>"$ZAF_BENCH_DATA/launch.log" |
    sed 's/^/ours /' >>"$results"
  DISPLAY=$display HOME="$home" "$probe" -- feh "$picture" 2>>"$ZAF_BENCH_DATA/launch.log" |
    sed 's/^/feh /' >>"$results"
  i=$((i + 1))
done

python3 - "$results" <<'PY'
import re, statistics, sys
times = {"ours": [], "feh": []}
for line in open(sys.argv[1]):
    who, _, rest = line.partition(" ")
    found = re.search(r"pic_ms=([0-9.]+)", rest)
    if found:
        times[who].append(float(found.group(1)))
if not times["ours"] or not times["feh"]:
    sys.exit("launch: no picture was seen (see launch.log)")
ours, feh = statistics.median(times["ours"]), statistics.median(times["feh"])
print("launch: ours=%.0fms reference=%.0fms ratio=%.2f" % (ours, feh, ours / feh))
PY
