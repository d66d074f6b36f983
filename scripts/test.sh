#!/usr/bin/env bash
# Builds the release, asan and windows presets and runs every test suite:
# Linux natively, Windows under wine. No test may set this machine's clock, so
# the suites run without CAP_SYS_TIME in the bounding set; only the tests
# labelled "privileged" keep it, and they reach the clock through fakes alone.
# Each leg runs in a network namespace of its own, whose loopback (127.0.0.0/8
# and ::1) is the leg's alone: a time service of the machine's own on port 37
# (inetd's "time" line), or another run of the suites beside this one, takes
# none of the addresses the suites serve on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
cd "$root"

fail() { echo "test.sh: $*" >&2; exit 1; }
no_clock=(setpriv --bounding-set -sys_time)
# Many tests mostly wait (timeouts, servers), so run twice as many as there
# are cores, but no more than 8: timing bounds must hold on a small machine.
jobs=$(( $(nproc) * 2 ))
(( jobs > 8 )) && jobs=8
(( jobs < 2 )) && jobs=2

# A fresh network namespace with its loopback up, where the machine allows
# one (root); otherwise the legs share the machine's loopback, and say so.
if unshare -n true 2>/dev/null; then
  own_network() { unshare -n -- bash -c 'ip link set lo up && exec "$@"' own_network "$@"; }
else
  echo "test.sh: no network namespace can be made here (not root?): the suites share this" \
    "machine's loopback, and a server of its own on port 37 will disturb them" >&2
  own_network() { "$@"; }
fi

for preset in release asan windows fuzz; do
  cmake --preset "$preset" >/dev/null || fail "configuring the $preset preset failed"
  cmake --build --preset "$preset" || fail "building the $preset preset failed"
done

# The privileged tests after the others: the packages they boot come from
# the others' packaging.script (the debian_packages fixture), which is not
# run twice.
for preset in release asan; do
  own_network "${no_clock[@]}" ctest --preset "$preset" -j "$jobs" -LE privileged ||
    fail "the $preset tests failed"
  if [[ -n $(ctest --preset "$preset" -N -L privileged | grep -E '^ +Test +#' || true) ]]; then
    own_network ctest --preset "$preset" -j "$jobs" -L privileged -FS debian_packages ||
      fail "the $preset privileged tests failed"
  fi
done
# The fuzz preset builds only the fuzz targets; each gets a short bounded run.
own_network "${no_clock[@]}" ctest --preset fuzz -j "$jobs" || fail "the fuzz targets failed"

# wine: a private prefix, quiet, and its session started with output detached
# so that its services do not hold ctest's pipes open; the session and the
# suites in one network namespace.
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
windows_leg() {
  # A session of this prefix left over from an earlier run would make the
  # start below fail: end it and wait until it is gone.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1 || { echo "test.sh: wine's server could not start" >&2; return 1; }
  timeout 300 wine wineboot </dev/null >/dev/null 2>&1 ||
    { echo "test.sh: wine could not start its session" >&2; return 1; }
  local status=0
  setpriv --bounding-set -sys_time ctest --preset windows -j "$1" || status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  return "$status"
}
export -f windows_leg
own_network bash -c 'windows_leg "$1"' windows_leg "$jobs" || fail "the windows tests failed"
echo "test.sh: all suites passed"
