#!/bin/sh
# Whole headless runs under valgrind's memcheck, one per way a run can end:
# no invalid read or write, no use of an uninitialised value, no leak.
# Exit 77 (skipped) when valgrind is not installed.
#
#   valgrind_runs.sh POLYSPIN_BIN SOURCE_DIR
bin=$1
source=$2
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/valgrind.log
failed=0

# expect STATUS ARGS...: one run with standard input at its end.
expect() {
  want=$1
  shift
  valgrind --quiet --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible \
    --log-file="$log" "$bin" "$@" </dev/null >/dev/null 2>&1
  got=$?
  if [ "$got" -ne "$want" ] || [ -s "$log" ]; then
    echo "FAILED: polyspin $* ended with $got (expected $want)"
    cat "$log"
    failed=1
  else
    echo "ok: polyspin $* -> $got"
  fi
}

printf 'Vertices: 3 Faces: 1\nVertex list:\nVertex 0: X: 0 Y: 0 Z: 0\nVertex 1: X: 0 Y: 9 Z: 0\nVertex 2: X: 9 Y: 0 Z: 0\nFace list:\nFace 0: A:0 B:1 C:3\n' >"$work/index.asc"
printf 'Vertices: 3 Faces: 1\nVertex list:\n' >"$work/short.asc"
mkdir "$work/dir.asc"
: >"$work/not-a-folder"

expect 0 "$source/samples/cube.asc" --display=none --unpaced
expect 0 "$source/samples/torus.asc" 1 --display=none --unpaced --quiet
expect 0 "$source/samples/cube.asc" 0 --display=none --unpaced --frames="$work/frames"
expect 1
expect 1 --no-such-option
expect 2 "$work/short.asc" --display=none --unpaced
expect 3 "$work/dir.asc" --display=none --unpaced
expect 4 "$work/index.asc" --display=none --unpaced
expect 5 "$source/samples/cube.asc" --display=none --unpaced --frames="$work/not-a-folder/frames"
exit $failed
