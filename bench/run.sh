#!/usr/bin/env bash
# Runs the benchmarks against a build made with -DPOLYSPIN_BENCH=ON and
# prints two tables:
#  1. the per-frame cost of the viewer's loop split into spin, sort, draw
#     and show, for every bench scene in shadings 0, 1 and 2 (Google
#     Benchmark; times per frame);
#  2. frames per second of whole runs of `polyspin SCENE SHADING
#     --display=none --unpaced --quiet < /dev/null` (1001 frames: the still
#     frame and the 1000 loop frames, timed from start to exit, startup
#     included) next to Mesa's OSMesa (llvmpipe, all cores) doing the same
#     job in its fastest setting (best of z-buffer and painter's order),
#     flat against Lambert (shading 1) and smooth against Gouraud (2).
# Each figure is the best of REPEATS runs (default 5), to damp the noise of
# a shared machine.
#
# Usage: bench/run.sh BUILD_DIR [SCENE.asc...]
# Without scenes it generates the standard set with the build's mkscene:
# the 12-face cube, the pawn, spheres of 320, 5120, 20480 and 81920 faces
# (radius 600) and a 14400-face torus knot.
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD_DIR [SCENE.asc...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
repeats=${REPEATS:-5}
polyspin=$build/app/polyspin
frame_bench=$build/bench/polyspin_frame_bench
osmesa=$build/bench/osmesa_spin
mkscene=$build/bench/bench_mkscene

scenes=("$@")
if [ ${#scenes[@]} -eq 0 ]; then
  dir=$build/bench/scenes
  mkdir -p "$dir"
  cp "$source_dir/samples/cube.asc" "$source_dir/samples/pawn.asc" "$dir/"
  for level in 2 4 5 6; do
    [ -f "$dir/sphere$level.asc" ] || "$mkscene" --radius 600 sphere "$level" -o "$dir/sphere$level.asc"
  done
  [ -f "$dir/knot.asc" ] || "$mkscene" knot 3 7 600 12 -o "$dir/knot.asc"
  scenes=("$dir/cube.asc" "$dir/sphere2.asc" "$dir/pawn.asc" "$dir/sphere4.asc" "$dir/knot.asc"
          "$dir/sphere5.asc" "$dir/sphere6.asc")
fi

echo "== machine"
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
     "load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%Y-%m-%dT%H:%MZ)"
echo
echo "== per-frame stages (microseconds per frame)"
"$frame_bench" "${scenes[@]}" --benchmark_min_time=0.5 --benchmark_counters_tabular=true

faces() { sed -n 's/.*Faces:[[:space:]]*\([0-9]*\).*/\1/p' "$1" | head -1; }

# Frames per second of whole polyspin runs, best of $repeats.
polyspin_fps() {
  local scene=$1 shading=$2 best=0 start end fps
  for _ in $(seq "$repeats"); do
    start=$EPOCHREALTIME
    "$polyspin" "$scene" "$shading" --display=none --unpaced --quiet < /dev/null > /dev/null
    end=$EPOCHREALTIME
    fps=$(echo "1001 / ($end - $start)" | bc -l)
    best=$(echo "if ($fps > $best) $fps else $best" | bc -l)
  done
  printf '%.0f' "$best"
}

# OSMesa's frames per second in its fastest setting, best of $repeats each.
osmesa_fps() {
  local scene=$1 mode=$2 frames=$3 best=0 fps
  for order in zbuffer painter; do
    for _ in $(seq "$repeats"); do
      fps=$("$osmesa" "$scene" "$mode" "$order" "$frames")
      best=$(echo "if ($fps > $best) $fps else $best" | bc -l)
    done
  done
  printf '%.0f' "$best"
}

echo
echo "== frames per second, whole runs (polyspin on one core, OSMesa llvmpipe on all)"
echo
echo "| scene | faces | polyspin Lambert | OSMesa flat | ratio | polyspin Gouraud | OSMesa smooth | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for scene in "${scenes[@]}"; do
  n=$(faces "$scene")
  # Enough OSMesa frames for about a second on the small meshes.
  frames=$(( n > 20000 ? 300 : n > 2000 ? 1000 : 3000 ))
  lambert=$(polyspin_fps "$scene" 1)
  flat=$(osmesa_fps "$scene" flat "$frames")
  gouraud=$(polyspin_fps "$scene" 2)
  smooth=$(osmesa_fps "$scene" smooth "$frames")
  printf '| %s | %s | %s | %s | %.2f | %s | %s | %.2f |\n' "$(basename "$scene" .asc)" "$n" \
    "$lambert" "$flat" "$(echo "$lambert / $flat" | bc -l)" \
    "$gouraud" "$smooth" "$(echo "$gouraud / $smooth" | bc -l)"
done

# The big-model figure: time to the first frame of a 1,310,720-triangle
# binary STL (the level-8 sphere, 64 MB), read through the asset library.
# Two keys on standard input end the still frame and then the loop before
# its first frame, so a run is: read, join, build, normals, still frame, end.
big_dir=$build/bench/scenes
mkdir -p "$big_dir"
[ -f "$big_dir/sphere8.stl" ] || {
  "$mkscene" --radius 600 sphere 8 -o "$big_dir/sphere8.asc"
  "$polyspin" "$big_dir/sphere8.asc" --convert="$big_dir/sphere8.stl"
  rm -f "$big_dir/sphere8.asc"
}
echo
echo "== big STL (1310720 triangles): time to the first frame, best of $repeats"
best=1000
for _ in $(seq "$repeats"); do
  start=$EPOCHREALTIME
  printf 'ab' | "$polyspin" "$big_dir/sphere8.stl" --display=none --quiet > /dev/null
  end=$EPOCHREALTIME
  best=$(echo "t = $end - $start; if (t < $best) t else $best" | bc -l)
done
start=$EPOCHREALTIME
"$polyspin" "$big_dir/sphere8.stl" --info > /dev/null
end=$EPOCHREALTIME
printf 'first frame %.2f s; the import and join alone (--info) %.2f s\n' "$best" \
  "$(echo "$end - $start" | bc -l)"
