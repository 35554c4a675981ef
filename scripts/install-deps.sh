#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Runs apt-get only if something is missing; needs root for that.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libpng-dev libfast-float-dev
  libgtest-dev libgmock-dev
  libsdl2-dev libgif-dev
  libassimp-dev
  xvfb xdotool libx11-dev libxfixes-dev tmux
  clang libclang-rt-14-dev
  valgrind
  emscripten chromium
)
# `make bench` also needs Google Benchmark and OSMesa.
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev libosmesa6-dev bc)
fi

# The page's encoders and its browser test driver, as pinned in
# web/package-lock.json (puppeteer-core drives the system Chromium and
# downloads no browser).
web_deps() {
  local lock=web/package-lock.json stamp=web/node_modules/.package-lock.json
  cd "$(dirname "$0")/.."
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && { web_deps; exit 0; }

echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "polyspin: missing packages (${missing[*]}); run as root or install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
web_deps
