#!/usr/bin/env bash
# Builds the browser page, BUILD/polyspin.html (default build/web), with
# Debian's emscripten. Needs the packages and web/node_modules that
# scripts/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/web}
jobs=${JOBS:-$(nproc)}

# Debian's emcc keeps its JavaScript modules where a newer node does not
# look by itself.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# emcc takes a lock file inside its cache of prebuilt libraries; where the
# system's cache is read-only, a tree of links to it stands in.
system_cache=/usr/share/emscripten/cache
if [ -z "${EM_CACHE:-}" ] && [ ! -w "$system_cache" ]; then
  export EM_CACHE=$PWD/$build/em-cache
  if [ ! -d "$EM_CACHE" ]; then
    mkdir -p "$build"
    cp -rs "$system_cache" "$EM_CACHE"
  fi
fi

emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPOLYSPIN_WERROR=ON -DPOLYSPIN_TESTS=OFF
cmake --build "$build" -j "$jobs" --target polyspin_page
echo "page: $build/polyspin.html ($(stat -c %s "$build/polyspin.html") bytes)"
