#!/bin/sh
# Rebuilds mkscene in a temporary directory and rewrites the committed sample
# scenes next to this script, then checks each of them.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -o "$tmp/mkscene" "$here/mkscene.cpp"

"$tmp/mkscene" cube         -o "$here/cube.asc"
"$tmp/mkscene" sphere 2     -o "$here/sphere.asc"
"$tmp/mkscene" torus 24 12  -o "$here/torus.asc"
"$tmp/mkscene" pawn         -o "$here/pawn.asc"

"$tmp/mkscene" --check "$here/cube.asc" "$here/sphere.asc" "$here/torus.asc" "$here/pawn.asc"
