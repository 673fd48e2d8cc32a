#!/bin/sh
# A step of the panel to a 6000 × 4000 JPEG painted on screen (offscreen platform), beside
# `djpeg -outfile /dev/null` decoding the same file in the same run. Medians of ten runs each.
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

ours=$(ZAF_STEP_DIR="$folder" "$ZAF_BUILD/bench/bench_step" --benchmark_repetitions=10 \
  2>"$ZAF_BENCH_DATA/step.log" \
  --benchmark_report_aggregates_only=true --benchmark_format=json |
  python3 -c 'import json, sys
runs = json.load(sys.stdin)["benchmarks"]
print("%.1f" % next(r["real_time"] for r in runs if r.get("aggregate_name") == "median"))')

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
