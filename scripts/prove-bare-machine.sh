#!/usr/bin/env bash
# Proves the README's two commands on a bare Debian: builds a minimal chroot
# (debootstrap --variant=minbase: bash and apt, no make, no compiler) from the
# Debian sources this machine uses, copies a clean clone of the committed
# tree into it, and times `./run` there from nothing: the package install,
# the viewer's build and the first frame (headless, every frame written as a
# PNG). With --test it then times `./test` in the same root.
#
#   scripts/prove-bare-machine.sh [--test] [ROOT]      (as root; needs debootstrap)
#
# ROOT defaults to /work/bare-machine (outside the repository); it is
# rebuilt from scratch on every call. Timings go to ROOT.log as well.
set -euo pipefail
cd "$(dirname "$0")/.."
with_test=0
if [ "${1:-}" = "--test" ]; then with_test=1; shift; fi
root=${1:-/work/bare-machine}
log=$root.log
repo=$PWD

suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=http://deb.debian.org/debian
[ -f /etc/apt/sources.list.d/debian.sources ] &&
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "$*" | tee -a "$log"; }
now() { date +%s.%N; }
since() { echo "$1 $2" | awk '{printf "%.1f", $2 - $1}'; }

rm -rf "$root" "$log"
mkdir -p "$root"
say "debootstrap --variant=minbase $suite $root $mirror"
t0=$(now)
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1
say "chroot made in $(since "$t0" "$(now)") s"

# The same Debian sources as this machine (main, updates, security).
rm -f "$root/etc/apt/sources.list"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
else
  cp /etc/apt/sources.list "$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's own certificate authorities (a registry reached through an
# intercepting proxy needs them for npm), as apt's sources above.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi
for fs in proc dev dev/pts; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done

for tool in make cmake g++ c++; do
  if chroot "$root" sh -c "command -v $tool" >/dev/null; then
    say "not bare: $tool is present"
    exit 1
  fi
done
say "bare: no make, cmake, g++ in the root"

git clone -q --no-hardlinks "$repo" "$root/root/polyspin"
say "clone of $(git -C "$repo" rev-parse --short HEAD) in /root/polyspin"

# ./run from nothing; the build folder's appearance marks the end of the
# install, the first PNG the first frame.
frames=/tmp/frames
t0=$(now)
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  bash -c "cd /root/polyspin && ./run --display=none --unpaced --frames=$frames </dev/null" \
  >"$root.run.log" 2>&1 &
pid=$!
t_install="" t_frame=""
while kill -0 "$pid" 2>/dev/null; do
  [ -z "$t_install" ] && [ -d "$root/root/polyspin/build/release" ] && t_install=$(now)
  [ -z "$t_frame" ] && [ -f "$root$frames/frame-0000.png" ] && t_frame=$(now)
  sleep 0.2
done
status=0
wait "$pid" || status=$?
t_end=$(now)
[ -z "$t_frame" ] && [ -f "$root$frames/frame-0000.png" ] && t_frame=$t_end
say "./run --display=none --unpaced --frames=$frames: status $status"
say "  install (scripts/install-deps.sh run): $(since "$t0" "${t_install:-$t_end}") s"
say "  build of the viewer and first frame:   $(since "${t_install:-$t0}" "${t_frame:-$t_end}") s"
say "  whole run, to the end of the spin:      $(since "$t0" "$t_end") s"
[ "$status" -eq 0 ] || exit "$status"

# A second ./run: packages present, build up to date.
t0=$(now)
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c "cd /root/polyspin && rm -rf build && ./run --display=none --unpaced --screenshot=/tmp/last.png </dev/null" \
  >>"$root.run.log" 2>&1
say "  ./run again after rm -rf build (packages present): $(since "$t0" "$(now)") s"

if [ "$with_test" -eq 1 ]; then
  t0=$(now)
  status=0
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/polyspin && ./test </dev/null" >"$root.test.log" 2>&1 || status=$?
  say "./test: status $status in $(since "$t0" "$(now)") s (log $root.test.log)"
  grep -E "tests passed|tests failed" "$root.test.log" | tee -a "$log" || true
fi
