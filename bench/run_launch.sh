#!/bin/sh
# From launch to the first picture painted, for a picture named on the command line: ZAF beside
# feh, nsxiv and a minimal Qt 6 Widgets program (bench_launch_qt, on the small picture) under one
# Xvfb (1920 × 1080 × 24, no window manager), timed by xshow-probe, the viewers alternating in
# every round; the medians of pic_ms are compared. Peak memory comes from rounds of their own,
# in which each viewer runs a second longer once its picture shows (bench/settled.c), so that
# what it does after the picture counts too; the medians of the probe's maxrss are printed, with
# the ratios of the memory goals. Then ZAF alone on the 4243 × 2828 picture in a folder of 100,000 files against the
# same in a folder of four, and ZAF with eight Windows plug-ins beside it against none.
set -eu
. "$(dirname "$0")/pictures.sh"
: "${ZAF_BUILD:?}" "${ZAF_BENCH_DATA:?}" "${ZAF_ROOT:?}"
runs=${ZAF_LAUNCH_RUNS:-9}
kinds="small mid soft grainy"
folder="$ZAF_BENCH_DATA/launch"
mkdir -p "$folder"
for kind in $kinds; do
  [ -f "$folder/$kind/$kind.jpg" ] && continue
  mkdir -p "$folder/$kind"
  make_launch_picture "$kind" "$folder/$kind/$kind.jpg"
done

make_folder_pair "$folder" # the 4243 × 2828 picture in a folder of four and in one of 100,000

probe="$ZAF_BUILD/xshow-probe"
source="$ZAF_ROOT/../shared/bench/xshow-probe.c"
if [ ! -x "$probe" ] || [ "$source" -nt "$probe" ]; then
  cc -O2 -o "$probe" "$source" -lX11
fi
settled="$ZAF_BUILD/settled"
if [ ! -x "$settled" ] || [ "$ZAF_ROOT/bench/settled.c" -nt "$settled" ]; then
  cc -O2 -o "$settled" "$ZAF_ROOT/bench/settled.c"
fi
for tool in feh nsxiv; do
  command -v $tool >/dev/null || { echo "launch: $tool is missing (scripts/setup --bench)" >&2; exit 1; }
done

# A copy of the program folder, so that the run's settings file stays out of the build.
program="$ZAF_BENCH_DATA/launch_program"
rm -rf "$program"
cp -r "$ZAF_BUILD/zaf" "$program"
home="$ZAF_BENCH_DATA/launch_home"
mkdir -p "$home"

# The same start with eight Windows plug-ins beside the executable, against none, when Wine and
# the helper are here: the plug-ins' texts come from the cache the first (untimed) start fills,
# and the helper starts in the background.
windows=""
win32="$ZAF_BENCH_DATA/win32-plugins"
if command -v wine >/dev/null && command -v i686-w64-mingw32-gcc >/dev/null &&
  [ -f "$ZAF_BUILD/zaf/zaf-spi32.exe" ] && [ -f "$ZAF_ROOT/tests/plugins/win32/CMakeLists.txt" ]; then
  cmake -S "$ZAF_ROOT/tests/plugins/win32" -B "$ZAF_BENCH_DATA/win32-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ZAF_ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DZAF_SOURCE_DIR="$ZAF_ROOT" -DZAF_OUTPUT_DIR="$win32" >/dev/null
  cmake --build "$ZAF_BENCH_DATA/win32-build" --target winspi_plain >/dev/null
  windows="$ZAF_BENCH_DATA/launch_program_windows"
  # The reference: the same program folder without them, its settings file made the same way.
  none="$ZAF_BENCH_DATA/launch_program_none"
  rm -rf "$windows" "$none"
  cp -r "$ZAF_BUILD/zaf" "$windows"
  cp -r "$ZAF_BUILD/zaf" "$none"
  for n in 1 2 3 4 5 6 7 8; do cp "$win32/plain.spi" "$windows/windows$n.spi"; done
else
  echo "launch_windows_plugins: skipped (needs wine, mingw-w64 and the helper: scripts/setup --windows-plugins)"
fi

start_xvfb launch
trap 'kill $xvfb 2>/dev/null' EXIT

log="$ZAF_BENCH_DATA/launch.log"
: >"$log"
# run LABEL [-n NAME] -- COMMAND...: one timed launch, its probe line appended as "LABEL line".
# The probe waits for the viewer to end after its SIGTERM; a viewer that never ends (feh did,
# once, stuck in poll) is killed with the probe after a minute, and that launch is not counted.
run() {
  label=$1
  shift
  DISPLAY=$display HOME="$home" XDG_CONFIG_HOME="$home" XDG_CACHE_HOME="$home/cache" \
    QT_QPA_PLATFORM=xcb timeout -s KILL 60 "$probe" -t 20000 "$@" 2>>"$log" |
    sed "s/^/$label /" >>"$results"
}

# run_viewers PREFIX [WRAPPER...]: every viewer on every kind of picture, once, each launch labelled
# "KIND PREFIXWHO" and started through WRAPPER when one is given.
run_viewers() {
  prefix=$1
  shift
  for kind in $kinds; do
    picture="$folder/$kind/$kind.jpg"
    run "$kind ${prefix}ours" -n "ZAF Halycon" -- "$@" "$program/zaf" "$picture"
    run "$kind ${prefix}feh" -- "$@" feh "$picture"
    run "$kind ${prefix}nsxiv" -- "$@" nsxiv "$picture"
    [ "$kind" != small ] || run "$kind ${prefix}qt" -- "$@" "$ZAF_BUILD/bench/bench_launch_qt" "$picture"
  done
}

results="$ZAF_BENCH_DATA/launch_results"
: >"$results"
# Makes the Wine prefix, the cache of the Windows plug-ins' texts and both settings files; not
# counted.
if [ -n "$windows" ]; then
  run "prepare windows" -n "ZAF Halycon" -- "$windows/zaf" "$folder/small/small.jpg"
  run "prepare none" -n "ZAF Halycon" -- "$none/zaf" "$folder/small/small.jpg"
fi
# Every viewer reads the pictures from the page cache: the first one started would otherwise pay
# for reading them from disk.
for kind in $kinds; do cat "$folder/$kind/$kind.jpg" >/dev/null; done
i=0
while [ $i -lt $runs ]; do
  run_viewers ""
  run "folder four" -n "ZAF Halycon" -- "$program/zaf" "$folder/four/p000002.jpg"
  run "folder huge" -n "ZAF Halycon" -- "$program/zaf" "$folder/huge/p050000.jpg"
  if [ -n "$windows" ]; then
    run "windows with" -n "ZAF Halycon" -- "$windows/zaf" "$folder/small/small.jpg"
    run "windows without" -n "ZAF Halycon" -- "$none/zaf" "$folder/small/small.jpg"
  fi
  i=$((i + 1))
done
memory_runs=${ZAF_LAUNCH_MEMORY_RUNS:-3}
i=0
while [ $i -lt "$memory_runs" ]; do
  run_viewers settled- "$settled" 1000
  i=$((i + 1))
done

python3 - "$results" <<'PY'
import collections, re, statistics, sys
times, rss = collections.defaultdict(list), collections.defaultdict(list)
for line in open(sys.argv[1]):
    kind, who, rest = line.split(" ", 2)
    found = re.search(r"pic_ms=([0-9.]+)", rest)
    if found and float(found.group(1)) >= 0:
        times[kind, who].append(float(found.group(1)))
    found = re.search(r"maxrss_kb=([0-9]+)", rest)
    if found:
        rss[kind, who].append(int(found.group(1)) / 1024)
status = 0
def ratio(name, ours, reference):
    global status
    if not times[ours] or not times[reference]:
        print("%s: no picture was seen (see launch.log)" % name)
        status = 1
        return
    a, b = statistics.median(times[ours]), statistics.median(times[reference])
    print("%s: ours=%.0fms reference=%.0fms ratio=%.2f" % (name, a, b, a / b))
for kind in ("small", "mid", "soft", "grainy"):
    others = ("feh", "nsxiv", "qt") if kind == "small" else ("feh", "nsxiv")
    for other in others:
        ratio("launch_%s_%s" % (kind, other), (kind, "ours"), (kind, other))
    peaks = {who: statistics.median(rss[kind, "settled-" + who])
             for who in ("ours",) + others if rss[kind, "settled-" + who]}
    print("launch_%s_peak_rss: %s" % (kind, " ".join(
        "%s=%.1fMiB" % (who, peak) for who, peak in peaks.items())))
    reference = "qt" if kind == "small" else "nsxiv"
    if kind != "mid" and "ours" in peaks and reference in peaks:
        print("launch_%s_peak_rss_%s: ours=%.1fMiB reference=%.1fMiB ratio=%.2f" % (
            kind, reference, peaks["ours"], peaks[reference], peaks["ours"] / peaks[reference]))
ratio("launch_folder_100000_vs_4", ("folder", "huge"), ("folder", "four"))
if times["windows", "without"]:
    ratio("launch_windows_plugins_8_vs_none", ("windows", "with"), ("windows", "without"))
sys.exit(status)
PY
