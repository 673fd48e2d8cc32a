#!/bin/sh
# How soon ZAF answers a key pressed as soon as the command line's picture is painted, in a
# folder of 100,000 files against the same in a folder of four (the reference), timed by
# xanswer-probe under one Xvfb (1920 × 1080 × 24, no window manager), the folders taking turns:
# Escape (the picture window hides at once; no list is needed) and Right (the step needs the
# folder's list). Also the first picture, huge against four. Refresh: after that Right, a file is
# made in the folder, and steps back and forth are timed while the folder watcher's refresh
# runs; its line is the median over the rounds of each launch's worst step sent while the
# refresh is due (0.9–1.5 s after the change). Medians of
# ZAF_ANSWER_RUNS rounds. Goal: Escape in the huge folder answered as soon as in the folder of
# four (ratio about 1), the first picture ≤ 1.15 times, the worst step during a refresh about as
# in the folder of four. ZAF_ANSWER_OTHER=FOLDER adds another build's program folder
# ("other"), to compare two builds in one run; ZAF_ANSWER_KEYS picks some of Escape, Right, Refresh.
set -eu
. "$(dirname "$0")/pictures.sh"
: "${ZAF_BUILD:?}" "${ZAF_BENCH_DATA:?}" "${ZAF_ROOT:?}"
runs=${ZAF_ANSWER_RUNS:-9}
folder="$ZAF_BENCH_DATA/launch"
mkdir -p "$folder"
make_folder_pair "$folder"

probe="$ZAF_BUILD/xanswer-probe"
source="$ZAF_ROOT/bench/xanswer-probe.c"
if [ ! -x "$probe" ] || [ "$source" -nt "$probe" ]; then
  cc -O2 -o "$probe" "$source" -lX11 -lXtst
fi

# Copies of the program folders, so that the run's settings files stay out of the builds.
builds="ours"
rm -rf "$ZAF_BENCH_DATA/answer_ours" "$ZAF_BENCH_DATA/answer_other"
cp -r "$ZAF_BUILD/zaf" "$ZAF_BENCH_DATA/answer_ours"
if [ -n "${ZAF_ANSWER_OTHER:-}" ]; then
  cp -r "$ZAF_ANSWER_OTHER" "$ZAF_BENCH_DATA/answer_other"
  builds="ours other"
fi
home="$ZAF_BENCH_DATA/answer_home"
mkdir -p "$home"

start_xvfb answer
trap 'kill $xvfb 2>/dev/null' EXIT

log="$ZAF_BENCH_DATA/answer.log"
results="$ZAF_BENCH_DATA/answer_results"
: >"$log"
: >"$results"
# run BUILD KEY FOLDER PICTURE: one launch, its probe line appended as "BUILD KEY FOLDER line".
# KEY Refresh is Right followed by the refresh's steps.
run() {
  sent=$2
  refresh=""
  if [ "$sent" = Refresh ]; then
    refresh="$folder/$3/zz-refresh.jpg"
    sent=Right
  fi
  DISPLAY=$display HOME="$home" XDG_CONFIG_HOME="$home" XDG_CACHE_HOME="$home/cache" \
    QT_QPA_PLATFORM=xcb "$probe" -n "ZAF Halycon" -k "$sent" ${refresh:+-r "$refresh"} -- \
    "$ZAF_BENCH_DATA/answer_$1/zaf" "$folder/$3/$4" 2>>"$log" | sed "s/^/$1 $2 $3 /" >>"$results"
}

i=0
while [ $i -lt "$runs" ]; do
  for build in $builds; do
    for key in ${ZAF_ANSWER_KEYS:-Escape Right Refresh}; do
      run "$build" "$key" four p000002.jpg
      run "$build" "$key" huge p050000.jpg
    done
  done
  i=$((i + 1))
done

python3 - "$results" "${ZAF_ANSWER_KEYS:-Escape Right Refresh}" <<'PY'
import collections, re, statistics, sys
pic, answer = collections.defaultdict(list), collections.defaultdict(list)
for line in open(sys.argv[1]):
    build, key, where, rest = line.split(" ", 3)
    p = re.search(r"pic_ms=(-?[0-9.]+)", rest)
    a = re.search(r"answer_ms=(-?[0-9.]+)", rest)
    if key == "Refresh":
        a = re.search(r"refresh_worst_ms=(-?[0-9.]+)", rest)
    if p and float(p.group(1)) >= 0:
        pic[build, where].append(float(p.group(1)))
    if a and float(a.group(1)) >= 0:
        answer[build, key, where].append(float(a.group(1)))
status = 0
def ratio(name, ours, reference):
    global status
    if not ours or not reference:
        print("%s: nothing was seen (see answer.log)" % name)
        status = 1
        return
    a, b = statistics.median(ours), statistics.median(reference)
    print("%s: ours=%.1fms reference=%.1fms ratio=%.2f" % (name, a, b, a / b))
for build in ("ours", "other"):
    if not pic[build, "four"]:
        continue
    suffix = "" if build == "ours" else "_other"
    ratio("folder_first_picture_100000_vs_4" + suffix, pic[build, "huge"], pic[build, "four"])
    for key in sys.argv[2].split():
        ratio("folder_answer_%s_100000_vs_4%s" % (key.lower(), suffix),
              answer[build, key, "huge"], answer[build, key, "four"])
        print("folder_answer_%s_100000%s: worst=%.1fms" % (key.lower(), suffix,
              max(answer[build, key, "huge"] or [-1])))
sys.exit(status)
PY
