#!/usr/bin/env bash
# Installs the Debian packages polyspin needs, when missing, for each purpose
# named on the command line:
#   run    the compiler, CMake and the viewer's libraries (what ./run needs)
#   test   run's packages plus the test tools (what ./test and `make fuzz` need),
#          and the page test's npm packages
#   bench  run's packages plus Google Benchmark and OSMesa (`make bench`)
# No purpose means run and test. Runs apt-get only if something is missing;
# needs root for that.
set -euo pipefail

# One plain list per purpose; add a package to the purpose that needs it.
run_packages=(
  cmake g++ make pkg-config
  libpng-dev libsdl2-dev libgif-dev libfast-float-dev
  libassimp-dev
)
test_packages=(
  libgtest-dev libgmock-dev
  xvfb xdotool libx11-dev libxfixes-dev tmux
  clang libclang-rt-14-dev
  valgrind
  emscripten chromium
)
bench_packages=(
  libbenchmark-dev libosmesa6-dev bc
)

purposes=("$@")
[ ${#purposes[@]} -eq 0 ] && purposes=(run test)
# Accepted for older callers: --bench.
packages=("${run_packages[@]}")
want_web=0
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    run) ;;
    test)
      packages+=("${test_packages[@]}")
      # The page test runs under node with npm packages; a machine that has
      # its own node and npm keeps them.
      command -v node >/dev/null || packages+=(nodejs)
      command -v npm >/dev/null || packages+=(npm)
      want_web=1 ;;
    bench | --bench) packages+=("${bench_packages[@]}") ;;
    *) echo "install-deps: unknown purpose '$purpose' (use run, test or bench)" >&2; exit 1 ;;
  esac
done

# The page's encoders and its browser test driver, as pinned in
# web/package-lock.json (puppeteer-core drives the system Chromium and
# downloads no browser).
web_deps() {
  [ "$want_web" -eq 1 ] || return 0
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
