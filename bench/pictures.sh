# Shared by the bench/run_*.sh scripts: the pictures they time, made once per bench folder,
# the ratio lines they print, and the X server they show windows on. Source it; it defines
# functions only.

# make_fractal OUT NUMBER: a smooth 6000 x 4000 fractal, the same for the same NUMBER.
make_fractal() {
  convert -seed "$2" -size 6000x4000 plasma:fractal -depth 8 "$1"
}

# make_photo OUT.jpg: a photo-like 6000 x 4000 JPEG, a smooth fractal enlarged with fine grain.
make_photo() {
  convert -size 1500x1000 -seed 7 plasma:fractal -resize 6000x4000! -attenuate 0.4 \
    +noise Gaussian -quality 90 "$1"
}

# print_ratios CSV NAME OURS REFERENCE: one "NAME_FILE: ours=... reference=... ratio=..." line
# for each file of a Google Benchmark CSV whose rows are "OURS/FILE_median" and
# "REFERENCE/FILE_median". A NAME containing %k gets "jpeg" or "bmp" by the file's extension.
print_ratios() {
  awk -F, -v name="$2" -v ours="$3" -v reference="$4" '
    /_median"?,/ {
      row = $1; gsub(/"/, "", row); sub(/_median$/, "", row)
      split(row, part, "/")
      t[part[1] "/" part[2]] = $3; files[part[2]] = 1
    }
    END {
      for (f in files) {
        label = f; sub(/\.[a-z]+$/, "", label)
        prefix = name; sub(/%k/, (f ~ /\.bmp$/) ? "bmp" : "jpeg", prefix)
        printf "%s_%s: ours=%.1fms reference=%.1fms ratio=%.2f\n", prefix, label, t[ours "/" f], t[reference "/" f], t[ours "/" f] / t[reference "/" f]
      }
    }' "$1"
}

# make_launch_picture KIND OUT.jpg: the launch comparison's pictures. KIND is small (800 x 533),
# mid (4243 x 2828, about 1.4 MiB), soft (6000 x 4000, about 2.5 MiB) or grainy (6000 x 4000,
# about 8 MiB): smooth fractals, enlarged, with fine grain on the grainy one.
make_launch_picture() {
  case "$1" in
    small) convert -size 800x533 -seed 11 plasma:fractal -blur 0x1 -quality 90 "$2" ;;
    mid) convert -size 1061x707 -seed 5 plasma:fractal -blur 0x1 -resize 4243x2828! -quality 94 "$2" ;;
    soft) convert -size 1500x1000 -seed 7 plasma:fractal -blur 0x1 -resize 6000x4000! -quality 93 "$2" ;;
    grainy)
      convert -size 1500x1000 -seed 7 plasma:fractal -resize 6000x4000! -attenuate 0.3 \
        +noise Gaussian -quality 90 "$2"
      ;;
    *) return 1 ;;
  esac
}

# make_folder_pair ROOT: ROOT/four and ROOT/huge, the 4243 x 2828 picture (ROOT/mid/mid.jpg)
# among 3 other files and among 99,999 others (hard links to a few copies of ROOT/small/small.jpg,
# as a file system allows only so many links to one file), made once. The picture is p000002.jpg
# in four and p050000.jpg in huge.
make_folder_pair() {
  for kind in small mid; do
    [ -f "$1/$kind/$kind.jpg" ] && continue
    mkdir -p "$1/$kind"
    make_launch_picture "$kind" "$1/$kind/$kind.jpg"
  done
  [ ! -f "$1/huge/done" ] || return 0
  rm -rf "$1/four" "$1/huge" "$1/others"
  python3 - "$1" <<'PY'
import os, shutil, sys
root = sys.argv[1]
os.makedirs(os.path.join(root, "others"))
others = []
for i in range(4):
    others.append(os.path.join(root, "others", "o%d.jpg" % i))
    shutil.copyfile(os.path.join(root, "small", "small.jpg"), others[-1])
for name, count in (("four", 4), ("huge", 100000)):
    os.makedirs(os.path.join(root, name))
    for i in range(count):
        target = os.path.join(root, name, "p%06d.jpg" % i)
        if i == count // 2:
            shutil.copyfile(os.path.join(root, "mid", "mid.jpg"), target)
        else:
            os.link(others[i % len(others)], target)
open(os.path.join(root, "huge", "done"), "w").close()
PY
}

# start_xvfb NAME: starts a 1920 x 1080 Xvfb for the script NAME; sets xvfb (its pid) and display.
# The caller kills it at exit.
start_xvfb() {
  display_file="$ZAF_BENCH_DATA/$1_display"
  exec 3>"$display_file"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  tries=0
  until [ -s "$display_file" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { kill $xvfb 2>/dev/null; echo "$1: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  display=":$(cat "$display_file")"
}
