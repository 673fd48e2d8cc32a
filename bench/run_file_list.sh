#!/bin/sh
# Refreshing the file list of a folder of 100,000 names beside `ls -f | sort -f` (C locale, the
# fastest comparison sort(1) has) over the same folder in the same run. Medians of ten runs each.
set -eu
: "${ZAF_BUILD:?}" "${ZAF_BENCH_DATA:?}"
folder="$ZAF_BENCH_DATA/file_list_100k"
if [ ! -f "$ZAF_BENCH_DATA/file_list_100k.done" ]; then
  rm -rf "$folder"
  python3 - "$folder" <<'PY'
import os, sys
folder = sys.argv[1]
os.makedirs(folder)
patterns = ["IMG_%06d.JPG", "photo %d.jpg", "Scan_%d.png", "画像%d.jpeg", "notes%d.txt"]
for i in range(100000):
    open(os.path.join(folder, patterns[i % 5] % i), "wb").close()
PY
  touch "$ZAF_BENCH_DATA/file_list_100k.done"
fi

ours=$(ZAF_FILE_LIST_DIR="$folder" "$ZAF_BUILD/bench/bench_file_list" \
  --benchmark_filter='FileListRefresh/picture_mask:1' --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true --benchmark_format=json |
  python3 -c 'import json, sys
runs = json.load(sys.stdin)["benchmarks"]
print("%.2f" % next(r["real_time"] for r in runs if r.get("aggregate_name") == "median"))')

reference=$(python3 - "$folder" <<'PY'
import statistics, subprocess, sys, time
times = []
for _ in range(10):
    start = time.perf_counter()
    subprocess.run(["sh", "-c", 'ls -f "$0" | sort -f > /dev/null', sys.argv[1]],
                   check=True, env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
    times.append((time.perf_counter() - start) * 1000)
print("%.2f" % statistics.median(times))
PY
)
ratio=$(python3 -c "print('%.2f' % ($ours / $reference))")
echo "file_list: ours=${ours}ms reference=${reference}ms ratio=${ratio}"
