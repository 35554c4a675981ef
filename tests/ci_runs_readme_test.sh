#!/bin/sh
# CI runs the README's test command as written: the command the README's
# "two commands" block gives for the tests stands alone on a line of
# .ci/run, and `make test` (which it replaced) does not.
# Usage: ci_runs_readme_test.sh SOURCE_DIR
set -eu
src=$1
command=$(sed -n '/^```sh$/,/^```$/p' "$src/README.md" | grep -m1 '^\./test' | sed 's/[[:space:]]*#.*//; s/[[:space:]]*$//')
if [ -z "$command" ]; then
  echo "README.md gives no ./test command in a sh block" >&2
  exit 1
fi
if ! grep -qxF "$command" "$src/.ci/run"; then
  echo ".ci/run does not run the README's test command '$command'" >&2
  exit 1
fi
if grep -q '^[^#]*make test' "$src/.ci/run"; then
  echo ".ci/run still runs make test" >&2
  exit 1
fi
[ -x "$src/run" ] && [ -x "$src/test" ] || { echo "./run and ./test must be executable" >&2; exit 1; }
echo "CI runs '$command' as the README gives it"
