#!/bin/sh
# Turning and mirroring a 6000 x 4000 picture beside reference loops in the same run (medians of
# seven runs each):
#  - 30 degrees against a plain nearest-neighbour loop in double (goal <= 1.0), bit-exact to the
#    carried long double rule (checked here on the same picture);
#  - 90, 180, 270 degrees against a cache-tiled transpose (goal <= 1.2);
#  - mirroring a 24-bit picture against a memcpy of its pixels (goal <= 2.0);
#  - peak memory of a turn against the picture plus its 32-bit copy plus the result (goal <= 1.0);
#  - for the record, beside `vips rot`, `vips similarity` and ImageMagick `-rotate` run as whole
#    commands on the same file (load, turn, save), when those tools are installed.
set -eu
. "$(dirname "$0")/pictures.sh"
: "${ZAF_BUILD:?}" "${ZAF_BENCH_DATA:?}"
program="$ZAF_BUILD/bench/bench_rotation"
[ -x "$program" ] || { echo "rotation: $program is missing" >&2; exit 1; }

bmp="$ZAF_BENCH_DATA/rotate_6000x4000.bmp"
if [ ! -f "$bmp" ]; then
  make_fractal "$ZAF_BENCH_DATA/rotate_6000x4000.ppm" 5
  convert "$ZAF_BENCH_DATA/rotate_6000x4000.ppm" -type TrueColor "BMP3:$bmp"
  rm -f "$ZAF_BENCH_DATA/rotate_6000x4000.ppm"
fi
export ZAF_ROTATE_BMP="$bmp"

"$program" --verify

json="$ZAF_BENCH_DATA/rotation.json"
"$program" --benchmark_format=json --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true >"$json" 2>"$ZAF_BENCH_DATA/rotation.log"

python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
t = {r["run_name"].replace("/real_time", ""): r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
def line(name, ours, reference):
    print("%s: ours=%.1fms reference=%.1fms ratio=%.2f" % (name, t[ours], t[reference], t[ours] / t[reference]))
line("rotate_30", "rotate30/ours", "rotate30/plain_double")
line("rotate_30_1thread", "rotate30/ours_1thread", "rotate30/plain_double")
for angle in (90, 180, 270):
    line("rotate_%d" % angle, "rotate%d/ours" % angle, "rotate90/tiled_transpose")
    line("rotate_%d_1thread" % angle, "rotate%d/ours_1thread" % angle, "rotate90/tiled_transpose")
line("mirror_left_right", "mirror/ours_left_right", "mirror/memcpy")
line("mirror_top_bottom", "mirror/ours_top_bottom", "mirror/memcpy")
print("rotate_30_whole (24-bit picture: copy to 32 bits, new result, pixels): %.1fms" % t["rotate30/ours_whole"])
PY

for angle in 30 90; do
  "$program" --memory "$angle" | awk -v angle="$angle" '
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
    END {
      reference = v["before"] + v["source"] + v["result"]
      printf "rotate_memory_%s: ours=%.1fMB reference=%.1fMB ratio=%.2f\n", angle, v["peak"] / 1024, reference / 1024, v["peak"] / reference
    }'
done

# Whole commands, for the record: file in, turned file out.
time_ms() {
  python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
times = []
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append((time.perf_counter() - start) * 1000)
print("%.1f" % statistics.median(times))
PY
}
out="$ZAF_BENCH_DATA/rotate_out"
if command -v vips >/dev/null 2>&1; then
  echo "tool vips rot d90 (bmp in, v out): $(time_ms vips rot "$bmp" "$out.v" d90)ms"
  echo "tool vips similarity 30 nearest (bmp in, v out): $(time_ms vips similarity "$bmp" "$out.v" --angle 30 --interpolate nearest)ms"
fi
echo "tool convert -rotate 90 (bmp in, bmp out): $(time_ms convert "$bmp" -rotate 90 "BMP3:$out.bmp")ms"
echo "tool convert -rotate 30 (bmp in, bmp out): $(time_ms convert "$bmp" -rotate 30 "BMP3:$out.bmp")ms"
rm -f "$out.v" "$out.bmp"
