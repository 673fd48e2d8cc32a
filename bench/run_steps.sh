#!/bin/sh
# Steps through a folder of 12 distinct 4243 × 2828 JPEGs, timed from the key to the changed
# picture by xstep-probe: ZAF beside feh and nsxiv under one Xvfb (1920 × 1080 × 24, no window
# manager), each viewer started afresh on the first file in every round, the viewers taking turns,
# after one round that is not counted.
# Prints each viewer's median step, its worst step and worst / median, and ZAF's median against
# the others'. Goal: no ZAF step over 1.5 times its median. ZAF_STEPS_OTHER=FOLDER adds another
# build's program folder ("other"), to compare two builds in one run.
set -eu
. "$(dirname "$0")/pictures.sh"
: "${ZAF_BUILD:?}" "${ZAF_BENCH_DATA:?}" "${ZAF_ROOT:?}"
rounds=${ZAF_STEPS_ROUNDS:-3}
gap=${ZAF_STEPS_GAP_MS:-300}
folder="$ZAF_BENCH_DATA/steps"
if [ ! -f "$folder/done" ]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  for i in 01 02 03 04 05 06 07 08 09 10 11 12; do
    convert -size 1061x707 -seed "$i" plasma:fractal -blur 0x1 -resize 4243x2828! -quality 94 \
      "$folder/p$i.jpg"
  done
  : >"$folder/done"
fi
count=11 # steps from the first file to the last

probe="$ZAF_BUILD/xstep-probe"
source="$ZAF_ROOT/../shared/bench/xstep-probe.c"
if [ ! -x "$probe" ] || [ "$source" -nt "$probe" ]; then
  cc -O2 -o "$probe" "$source" -lX11 -lXtst
fi
for tool in feh nsxiv xdotool; do
  command -v $tool >/dev/null || { echo "steps: $tool is missing (scripts/setup --bench)" >&2; exit 1; }
done

# A copy of the program folder, so that the run's settings file stays out of the build.
program="$ZAF_BENCH_DATA/steps_program"
rm -rf "$program"
cp -r "$ZAF_BUILD/zaf" "$program"
other=""
if [ -n "${ZAF_STEPS_OTHER:-}" ]; then
  other="$ZAF_BENCH_DATA/steps_other"
  rm -rf "$other"
  cp -r "$ZAF_STEPS_OTHER" "$other"
fi
home="$ZAF_BENCH_DATA/steps_home"
mkdir -p "$home"

viewer=""
start_xvfb steps
trap '[ -z "$viewer" ] || kill $viewer 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
export DISPLAY="$display"

log="$ZAF_BENCH_DATA/steps.log"
results="$ZAF_BENCH_DATA/steps_results"
: >"$log"
: >"$results"
# run LABEL NAME KEY -- COMMAND...: starts the viewer, waits for its window with a picture (NAME:
# the start of its title, or empty for the largest window), focuses it, and times the steps.
run() {
  label=$1 name=$2 key=$3
  shift 4
  HOME="$home" XDG_CONFIG_HOME="$home" XDG_CACHE_HOME="$home/cache" QT_QPA_PLATFORM=xcb \
    "$@" >>"$log" 2>&1 &
  viewer=$!
  window=""
  tries=0
  while [ -z "$window" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
    if [ -n "$name" ]; then
      window=$(xdotool search --onlyvisible --name "^$name" 2>/dev/null | head -1 || true)
    else
      window=$(xdotool search --onlyvisible --pid $viewer 2>/dev/null | head -1 || true)
    fi
  done
  if [ -z "$window" ]; then
    echo "steps: no window of $label" >>"$log"
  else
    sleep 1 # the first picture shown and, for ZAF, the next one decoded ahead
    xdotool windowfocus --sync "$window" >>"$log" 2>&1 || true
    "$probe" -n "$name" -k "$key" -c $count -g "$gap" 2>>"$log" | sed "s/^/$label /" >>"$counted"
  fi
  kill $viewer 2>/dev/null || true
  wait $viewer 2>/dev/null || true
  viewer=""
}

# Every viewer reads the files from the page cache: the first one started would otherwise pay
# for reading them from disk.
cat "$folder"/p*.jpg >/dev/null
# A first round that is not counted: the first viewer to step in a fresh X server would
# otherwise meet the server's first-time costs alone.
each_viewer() {
  run ours "ZAF Halycon" Right -- "$program/zaf" "$folder/p01.jpg"
  [ -z "$other" ] || run other "ZAF Halycon" Right -- "$other/zaf" "$folder/p01.jpg"
  run feh "" Right -- feh "$folder"/p*.jpg
  run nsxiv "" n -- nsxiv "$folder"/p*.jpg
}
counted=/dev/null
each_viewer
counted="$results"
i=0
while [ $i -lt "$rounds" ]; do
  each_viewer
  i=$((i + 1))
done

python3 - "$results" <<'PY'
import collections, statistics, sys
steps = collections.defaultdict(list)
for line in open(sys.argv[1]):
    who, value = line.split()
    steps[who].append(float(value))
status = 0
medians = {}
for who in ("ours", "other", "feh", "nsxiv"):
    if who == "other" and not steps[who]:
        continue
    times = steps[who]
    missed = sum(1 for t in times if t < 0)
    seen = [t for t in times if t >= 0]
    if not seen:
        print("steps_%s: no step was seen (see steps.log)" % who)
        status = 1
        continue
    median, worst = statistics.median(seen), max(seen)
    medians[who] = median
    slow = sum(1 for t in seen if t > 1.5 * median)
    print("steps_%s: median=%.1fms worst=%.1fms worst/median=%.2f over_1.5x=%d/%d missed=%d" %
          (who, median, worst, worst / median, slow, len(seen), missed))
for other in ("other", "feh", "nsxiv"):
    if "ours" in medians and other in medians:
        print("steps_median_%s: ours=%.1fms reference=%.1fms ratio=%.2f" %
              (other, medians["ours"], medians[other], medians["ours"] / medians[other]))
print("steps_ours_all: " + " ".join("%.0f" % t for t in steps["ours"]))
sys.exit(status)
PY
