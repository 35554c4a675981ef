#!/usr/bin/env bash
# Runs each fuzz target for a bounded time: first every committed input once
# (fuzz/corpus/<name>/, seeds and regression cases, plus the sample scenes
# for the scene reader), then fuzzing from them for SECONDS.
# Exits non-zero as soon as a target finds a crash, a broken invariant, a
# leak, a timeout or an out-of-memory; the input that did it is left in
# BUILD/artifacts/<target>/.
#
#   fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET TARGET...
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
shift 2

for target in "$@"; do
  bin="$build/fuzz/$target"
  name=${target%_fuzz}
  work="$build/fuzz-work/$name"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  seeds=(fuzz/corpus/"$name"/*)
  options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 "-artifact_prefix=$artifacts")
  case "$name" in
    asc_reader) seeds+=(samples/*.asc); fuzz_options=(-max_len=16384 -dict=fuzz/asc_reader.dict) ;;
    *) fuzz_options=(-max_len=4096) ;;
  esac

  echo "== $target: ${#seeds[@]} committed inputs"
  if ! "$bin" "${options[@]}" "${seeds[@]}" >"$build/$name-replay.log" 2>&1; then
    cat "$build/$name-replay.log"
    echo "fuzz: $target fails on a committed input (see above)"
    exit 1
  fi

  echo "== $target: fuzzing for ${seconds}s"
  cp "${seeds[@]}" "$work/"
  if ! "$bin" "${options[@]}" "${fuzz_options[@]}" -max_total_time="$seconds" \
      -print_final_stats=1 "$work" >"$build/$name-fuzz.log" 2>&1; then
    tail -n 60 "$build/$name-fuzz.log"
    echo "fuzz: $target found a problem; the input is in $artifacts"
    echo "fuzz: fix it, then add the input to fuzz/corpus/$name/ and a unit test"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build/$name-fuzz.log"
done
echo "fuzz: no findings"
