#!/bin/sh
# A step of the panel to a 6000 × 4000 JPEG painted on screen (offscreen platform), straight away
# and after the viewer had time to decode the next picture ahead, beside
# `djpeg -outfile /dev/null` decoding the same file in the same run. Medians of ten (five) runs.
set -eu
. "$(dirname "$0")/pictures.sh"
: "${ZAF_BUILD:?}" "${ZAF_BENCH_DATA:?}"
folder="$ZAF_BENCH_DATA/step_6000x4000"
if [ ! -f "$folder/b.jpg" ]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  make_photo "$folder/a.jpg"
  cp "$folder/a.jpg" "$folder/b.jpg"
fi

median() {
  ZAF_STEP_DIR="$folder" "$ZAF_BUILD/bench/bench_step" --benchmark_filter="^$1/" \
    --benchmark_repetitions="$2" --benchmark_report_aggregates_only=true --benchmark_format=json \
    2>>"$ZAF_BENCH_DATA/step.log" |
    python3 -c 'import json, sys
runs = json.load(sys.stdin)["benchmarks"]
print("%.1f" % next(r["real_time"] for r in runs if r.get("aggregate_name") == "median"))'
}
ours=$(median StepToNextPicture 10)
prefetched=$(median PrefetchedStepToNextPicture 5)

reference=$(python3 - "$folder/a.jpg" <<'PY'
import statistics, subprocess, sys, time
times = []
for _ in range(10):
    start = time.perf_counter()
    subprocess.run(["djpeg", "-outfile", "/dev/null", sys.argv[1]], check=True)
    times.append((time.perf_counter() - start) * 1000)
print("%.1f" % statistics.median(times))
PY
)
ratio=$(python3 -c "print('%.2f' % ($ours / $reference))")
echo "step: ours=${ours}ms reference=${reference}ms ratio=${ratio}"
ratio=$(python3 -c "print('%.2f' % ($prefetched / $reference))")
echo "prefetched step: ours=${prefetched}ms reference=${reference}ms ratio=${ratio} (goal <= 0.25)"
