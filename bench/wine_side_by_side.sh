#!/usr/bin/env bash
# The Windows program's start under wine beside the least a Windows program
# does to show the same box (bench/minimal_box_win32.c, built here with the
# mingw-w64 cross compiler): the time from the exec of `wine PROGRAM` to the
# box captioned "Quorvane v1.2" being mapped, on one Xvfb with openbox, runs
# alternating. quorvane.exe asks openbsd-inetd's time service on
# 127.0.0.1:37 first (two connections and the clock call, which wine refuses
# or grants without moving this machine's clock). A report, no targets: wine's
# own start (its loader, the prefix's services, user32 and the X driver)
# dominates both figures.
#
# Settings (environment): QUORVANE_BENCH_WINDOWS_BUILD (a build directory with
# quorvane.exe; default: build the windows preset's program),
# QUORVANE_BENCH_WINE_RUNS (20 boxes of each). Needs root only for inetd on
# port 37; run it in a network namespace of its own (`unshare -n` with
# loopback up) so that it takes port 37 from nobody.
set -euo pipefail
# Nothing here may set this machine's clock: the whole benchmark, wine's
# server and session included, runs without CAP_SYS_TIME.
if [[ -z ${QUORVANE_BENCH_WITHOUT_CLOCK:-} ]]; then
  QUORVANE_BENCH_WITHOUT_CLOCK=1 exec setpriv --bounding-set -sys_time "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${QUORVANE_BENCH_WINE_RUNS:-20}
address=127.0.0.1
title="Quorvane v1.2"

fail() { echo "wine_side_by_side.sh: $*" >&2; exit 1; }

"$root/scripts/setup.sh" test
source "$root/bench/bench_common.sh"
use_build QUORVANE_BENCH_WINDOWS_BUILD windows quorvane
[[ -f $build/quorvane.exe ]] || fail "no quorvane.exe in $build"

work=$(mktemp -d /tmp/quorvane-wine-bench-XXXXXX)
pids=()
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

cc -O2 -Wall -Werror -o "$work/exec_stamp" "$root/bench/exec_stamp.c"
cc -O2 -Wall -Werror -o "$work/wait_mapped" "$root/bench/wait_mapped.c" -lX11
x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -mwindows -o "$work/minimal_box.exe" \
  "$root/bench/minimal_box_win32.c"

# --- the time service --------------------------------------------------------
start_time_service "$address"

# --- X and wine ----------------------------------------------------------------
start_x_session 121 150

# The prefix is kept beside the build: a new one takes a minute to make.
export WINEPREFIX=$build/bench-wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=$display
mkdir -p "$WINEPREFIX"
wineserver -k </dev/null >/dev/null 2>&1 || true
timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1 || fail "wine's server could not start"
timeout 300 wine wineboot </dev/null >/dev/null 2>&1 || fail "wine could not start its session"

box_launcher=(env)
box_wait_ms=30000
echo "wine_side_by_side.sh: $runs boxes of each" >&2
one_box /usr/bin/wine "$build/quorvane.exe" "$address" >/dev/null  # warm-up: caches and the prefix's services
one_box /usr/bin/wine "$work/minimal_box.exe" >/dev/null
for ((i = 0; i < runs; i++)); do
  one_box /usr/bin/wine "$build/quorvane.exe" "$address" >>"$work/ours"
  one_box /usr/bin/wine "$work/minimal_box.exe" >>"$work/minimal"
done

python3 - "$work" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)" <<'EOF'
import statistics, sys
work, before, after, cores = sys.argv[1:5]
def spans(name):
    return [(float(b) - float(a)) * 1000 for a, b in (l.split() for l in open(work + "/" + name))]
ours, minimal = spans("ours"), spans("minimal")
m_ours, m_min = statistics.median(ours), statistics.median(minimal)
print()
print("Under wine: exec of `wine PROGRAM` to the box \"Quorvane v1.2\" mapped, %d boxes each" % len(ours))
print("load average (1, 5, 15 min) before %s, after %s, on %s cores" % (before, after, cores))
print("  quorvane.exe 127.0.0.1   median %7.1f ms (min %.1f, max %.1f)" % (m_ours, min(ours), max(ours)))
print("  minimal_box.exe          median %7.1f ms (min %.1f, max %.1f)" % (m_min, min(minimal), max(minimal)))
print("  quorvane.exe / minimal   %.2f (report only: wine's own start dominates both)" % (m_ours / m_min))
EOF
