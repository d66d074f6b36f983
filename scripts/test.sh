#!/usr/bin/env bash
# Builds the release, asan and windows presets and runs every test suite:
# Linux natively, Windows under wine. No test may set this machine's clock, so
# the suites run without CAP_SYS_TIME in the bounding set; only the tests
# labelled "privileged" keep it, and they reach the clock through fakes alone.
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

for preset in release asan windows fuzz; do
  cmake --preset "$preset" >/dev/null || fail "configuring the $preset preset failed"
  cmake --build --preset "$preset" || fail "building the $preset preset failed"
done

for preset in release asan; do
  if [[ -n $(ctest --preset "$preset" -N -L privileged | grep -E '^ +Test +#' || true) ]]; then
    ctest --preset "$preset" -j "$jobs" -L privileged || fail "the $preset privileged tests failed"
  fi
  "${no_clock[@]}" ctest --preset "$preset" -j "$jobs" -LE privileged || fail "the $preset tests failed"
done
# The fuzz preset builds only the fuzz targets; each gets a short bounded run.
"${no_clock[@]}" ctest --preset fuzz -j "$jobs" || fail "the fuzz targets failed"

# wine: a private prefix, quiet, and its session started with output detached
# so that its services do not hold ctest's pipes open.
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
# A session of this prefix left over from an earlier run would make the
# start below fail: end it and wait until it is gone.
wineserver -k </dev/null >/dev/null 2>&1 || true
timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1 || fail "wine's server could not start"
timeout 300 wine wineboot </dev/null >/dev/null 2>&1 || fail "wine could not start its session"
status=0
"${no_clock[@]}" ctest --preset windows -j "$jobs" || status=$?
[[ $status -eq 0 ]] || fail "the windows tests failed"
echo "test.sh: all suites passed"
