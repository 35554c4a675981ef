#!/usr/bin/env bash
# Runs the benchmarks against a build made with -DPOLYSPIN_BENCH=ON and
# prints three tables:
#  1. the per-frame cost of the viewer's loop split into spin, sort, draw
#     and show, for every bench scene in shadings 0, 1 and 2 (Google
#     Benchmark; times per frame), on one thread and on all cores;
#  2. frames per second of `polyspin SCENE SHADING --display=none
#     --unpaced --quiet < /dev/null` (the still frame and 1000 loop
#     frames), on all cores and with --threads=1, next to Mesa's OSMesa
#     (llvmpipe, all cores) doing the same job in its fastest setting (best
#     of z-buffer and painter's order), flat against Lambert (shading 1) and
#     smooth against Gouraud (2). The ratios compare the loops, as OSMesa's
#     figure times its loop alone (after loading and 20 frames of warm-up):
#     polyspin's loop time is a whole run's time less that of the same run
#     ended before its first loop frame. The whole runs' own rates, startup
#     and end included, follow in the last two columns;
#  3. reading and memory: time to the still frame and peak memory of the
#     big spheres, as .asc (with and without the echo) and as binary STL.
# Each figure is the best of REPEATS runs (default 5; BIG_REPEATS, default
# 2, for meshes of over 300,000 faces), to damp the noise of a shared
# machine.
#
# Usage: bench/run.sh BUILD_DIR [SCENE.asc...]
# Without scenes it generates the standard set with the build's mkscene:
# the 12-face cube, the pawn, spheres of 320, 5120, 20480, 81920, 327680
# and 1310720 faces (radius 600) and a 14400-face torus knot.
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD_DIR [SCENE.asc...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
repeats=${REPEATS:-5}
big_repeats=${BIG_REPEATS:-2}
polyspin=$build/app/polyspin
frame_bench=$build/bench/polyspin_frame_bench
osmesa=$build/bench/osmesa_spin
mkscene=$build/bench/bench_mkscene
dir=$build/bench/scenes
mkdir -p "$dir"
sphere() { [ -f "$dir/sphere$1.asc" ] || "$mkscene" --radius 600 sphere "$1" -o "$dir/sphere$1.asc"; }

scenes=("$@")
if [ ${#scenes[@]} -eq 0 ]; then
  cp "$source_dir/samples/cube.asc" "$source_dir/samples/pawn.asc" "$dir/"
  for level in 2 4 5 6 7 8; do sphere "$level"; done
  [ -f "$dir/knot.asc" ] || "$mkscene" knot 3 7 600 12 -o "$dir/knot.asc"
  scenes=("$dir/cube.asc" "$dir/sphere2.asc" "$dir/pawn.asc" "$dir/sphere4.asc" "$dir/knot.asc"
          "$dir/sphere5.asc" "$dir/sphere6.asc" "$dir/sphere7.asc" "$dir/sphere8.asc")
fi

echo "== machine"
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
     "load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%Y-%m-%dT%H:%MZ)"
echo
echo "== per-frame stages (microseconds per frame)"
"$frame_bench" "${scenes[@]}" --benchmark_min_time=0.5 --benchmark_counters_tabular=true

faces() { sed -n 's/.*Faces:[[:space:]]*\([0-9]*\).*/\1/p' "$1" | head -1; }

# Frames per second of polyspin runs, best of $3 runs; extra options after
# it. Prints two figures: the loop's rate, 1000 frames over the best whole
# run's time less the best time of the same run ended before the loop's
# first frame (two keys on standard input: reading, building, the still
# frame, packing and the end are the same in both), which is what OSMesa's
# figure times; and the whole run's, 1001 frames over its time.
polyspin_fps() {
  local scene=$1 shading=$2 runs=$3 whole=1000000 setup=1000000 start end
  shift 3
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    "$polyspin" "$scene" "$shading" --display=none --unpaced --quiet "$@" < /dev/null > /dev/null
    end=$EPOCHREALTIME
    whole=$(echo "t = $end - $start; if (t < $whole) t else $whole" | bc -l)
    start=$EPOCHREALTIME
    printf 'ab' | "$polyspin" "$scene" "$shading" --display=none --unpaced --quiet "$@" > /dev/null
    end=$EPOCHREALTIME
    setup=$(echo "t = $end - $start; if (t < $setup) t else $setup" | bc -l)
  done
  printf '%.1f %.1f' "$(echo "1000 / ($whole - $setup)" | bc -l)" "$(echo "1001 / $whole" | bc -l)"
}

# OSMesa's frames per second in its fastest setting, best of $4 runs each.
osmesa_fps() {
  local scene=$1 mode=$2 frames=$3 runs=$4 best=0 fps
  for order in zbuffer painter; do
    for _ in $(seq "$runs"); do
      fps=$("$osmesa" "$scene" "$mode" "$order" "$frames")
      best=$(echo "if ($fps > $best) $fps else $best" | bc -l)
    done
  done
  printf '%.1f' "$best"
}

echo
echo "== frames per second of the spinning loop (polyspin on all $(nproc) cores and on one; OSMesa llvmpipe on all)," \
     "and of whole polyspin runs, startup and end included"
echo
echo "| scene | faces | shading | polyspin | polyspin --threads=1 | OSMesa | ratio | ratio, one thread | whole run | whole run, --threads=1 |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|"
for scene in "${scenes[@]}"; do
  n=$(faces "$scene")
  # Enough OSMesa frames for about a second on the small meshes.
  frames=$(( n > 300000 ? 100 : n > 20000 ? 300 : n > 2000 ? 1000 : 3000 ))
  runs=$(( n > 300000 ? big_repeats : repeats ))
  for shading in 1 2; do
    mode=$([ "$shading" = 1 ] && echo flat || echo smooth)
    name=$([ "$shading" = 1 ] && echo Lambert || echo Gouraud)
    read -r all all_whole <<< "$(polyspin_fps "$scene" "$shading" "$runs")"
    read -r one one_whole <<< "$(polyspin_fps "$scene" "$shading" "$runs" --threads=1)"
    gl=$(osmesa_fps "$scene" "$mode" "$frames" "$runs")
    printf '| %s | %s | %s | %s | %s | %s | %.2f | %.2f | %s | %s |\n' "$(basename "$scene" .asc)" "$n" "$name" \
      "$all" "$one" "$gl" "$(echo "$all / $gl" | bc -l)" "$(echo "$one / $gl" | bc -l)" "$all_whole" "$one_whole"
  done
done

# Reading: time to the still frame and peak memory. Two keys on standard
# input end the still frame and then the loop before its first frame, so a
# run is: read, build, normals, still frame, end. The big STL is the level-8
# sphere converted (64 MB), read through the asset library.
sphere 6
sphere 8
[ -f "$dir/sphere8.stl" ] || "$polyspin" "$dir/sphere8.asc" --convert="$dir/sphere8.stl"

# Best wall time of $repeats runs of the command, and the peak memory (max
# RSS, kB) of the last one.
still_frame() {
  local best=1000 start end peak
  for _ in $(seq "$repeats"); do
    start=$EPOCHREALTIME
    printf 'ab' | /usr/bin/time -f %M -o "$dir/.peak" "$@" > /dev/null
    end=$EPOCHREALTIME
    best=$(echo "t = $end - $start; if (t < $best) t else $best" | bc -l)
  done
  peak=$(cat "$dir/.peak")
  printf '%.3f s | %.0f MB' "$best" "$(echo "$peak / 1024" | bc -l)"
}

echo
echo "== reading: to the still frame, best of $repeats; peak memory"
echo
echo "| run | time | peak memory |"
echo "|---|---:|---:|"
echo "| sphere6.asc (81,920 faces), --quiet | $(still_frame "$polyspin" "$dir/sphere6.asc" --display=none --quiet) |"
echo "| sphere8.asc (1,310,720 faces, $(( $(stat -c %s "$dir/sphere8.asc") / 1000000 )) MB), --quiet | $(still_frame "$polyspin" "$dir/sphere8.asc" --display=none --quiet) |"
echo "| sphere8.asc, the echo to a file | $(still_frame sh -c "\"\$0\" \"\$1\" --display=none > \"\$2\"" "$polyspin" "$dir/sphere8.asc" "$dir/echo.txt") |"
echo "| sphere8.stl (binary STL, $(( $(stat -c %s "$dir/sphere8.stl") / 1000000 )) MB) | $(still_frame "$polyspin" "$dir/sphere8.stl" --display=none --quiet) |"
rm -f "$dir/echo.txt" "$dir/.peak"

# Peak memory of a whole run of the level-8 sphere, loop included.
start=$EPOCHREALTIME
/usr/bin/time -f %M -o "$dir/.peak" "$polyspin" "$dir/sphere8.asc" 2 --display=none --unpaced --quiet < /dev/null > /dev/null
end=$EPOCHREALTIME
peak=$(cat "$dir/.peak")
rm -f "$dir/.peak"
printf '\nwhole run of sphere8.asc, Gouraud, 1001 frames: %.1f s, peak memory %.0f MB (%.0f bytes a face)\n' \
  "$(echo "$end - $start" | bc -l)" "$(echo "$peak / 1024" | bc -l)" "$(echo "$peak * 1024 / 1310720" | bc -l)"
