#!/usr/bin/env bash
# Side-by-side benchmark of the Linux program against the least a C client
# can do for the same job (bench/minimal_client.c, built here), `busybox rdate
# -p` and `rdate -p`, all asking the same openbsd-inetd time service on
# 127.0.0.1:37, and prints one table of figures with the targets met or not:
#
#   - wall time (hyperfine, no shell): blocks of runs whose order rotates, so
#     that each program runs beside the others under the same machine state;
#     medians, and the median of the ratios of paired runs;
#   - peak memory (/usr/bin/time -f %M), runs alternating;
#   - exec to the clock call: bench/exec_stamp stamps the exec, the clock
#     shim stamps the call, both on CLOCK_MONOTONIC (ours and the minimal
#     client's);
#   - what does not depend on the machine's load: the system calls of one run
#     (strace -c) and the user-space instructions of one run, the dynamic
#     loader's included (valgrind's callgrind);
#   - that a console run maps no GUI library (the binary's dynamic section,
#     LD_DEBUG=libs, and /proc/self/maps at exit through bench/maps_at_exit);
#   - the GTK path: exec to the box being mapped, beside `zenity --info` with
#     the same text and title, under one Xvfb with openbox.
#
# Our program runs on the console path (no DISPLAY) with the clock shim
# preloaded and under `setpriv --bounding-set -sys_time`: its clock call is
# recorded, never made. So does the minimal client's; the rdate peers only
# print (-p) and run the same way. The load averages before and after are in
# the table: wall times mean little on a machine busy with other work.
#
# Settings (environment): QUORVANE_BENCH_BUILD (a build directory with the
# program, its GTK plugin and the shim; default: build the release preset),
# QUORVANE_BENCH_BLOCKS (10) and QUORVANE_BENCH_RUNS (100 runs of each per
# block), QUORVANE_BENCH_RSS_RUNS (30), QUORVANE_BENCH_GUI_RUNS (12; 0 leaves
# the GTK path out, and its target with it).
# Needs root only for inetd on port 37.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
blocks=${QUORVANE_BENCH_BLOCKS:-10}
runs=${QUORVANE_BENCH_RUNS:-100}
rss_runs=${QUORVANE_BENCH_RSS_RUNS:-30}
gui_runs=${QUORVANE_BENCH_GUI_RUNS:-12}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
address=127.0.0.1
title="Quorvane v1.2"

fail() { echo "side_by_side.sh: $*" >&2; exit 1; }

"$root/scripts/setup.sh" test
source "$root/bench/bench_common.sh"
use_build QUORVANE_BENCH_BUILD release
program=$build/quorvane
shim=$build/tests/e2e/libquorvane_clock_shim.so
[[ -x $program && -f $shim ]] || fail "no program or clock shim in $build"

work=$(mktemp -d /tmp/quorvane-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -Wall -Werror -o "$work/exec_stamp" "$root/bench/exec_stamp.c"
cc -O2 -Wall -Wextra -Werror -o "$work/minimal_client" "$root/bench/minimal_client.c"
cc -O2 -Wall -Werror -shared -fPIC -o "$work/maps_at_exit.so" "$root/bench/maps_at_exit.c"
cc -O2 -Wall -Werror -o "$work/wait_mapped" "$root/bench/wait_mapped.c" -lX11

# Every measured command: no capability to set the clock, the shim recording
# the call, no display.
no_clock=(setpriv --bounding-set -sys_time)
quiet_env=(env -u DISPLAY -u WAYLAND_DISPLAY "QUORVANE_SHIM_RECORD=$work/shim" "LD_PRELOAD=$shim")
ours=("$program" "$address")
minimal_peer=("$work/minimal_client" "$address")
busybox_peer=(/usr/bin/busybox rdate -p "$address")
rdate_peer=(/usr/sbin/rdate -p "$address")
names=(ours minimal busybox rdate)
command_of() {
  case $1 in
    ours) command=("${ours[@]}") ;;
    minimal) command=("${minimal_peer[@]}") ;;
    busybox) command=("${busybox_peer[@]}") ;;
    rdate) command=("${rdate_peer[@]}") ;;
  esac
}
measured() { "${no_clock[@]}" "${quiet_env[@]}" "$@"; }

# --- the time service ------------------------------------------------------
start_time_service "$address"

: >"$work/shim"
[[ $(measured timeout 10 "${ours[@]}") == ":o)" ]] || fail "the program did not set the (shimmed) clock"
[[ $(wc -l <"$work/shim") -eq 1 ]] || fail "the shim did not see the clock call"
[[ $(measured timeout 10 "${minimal_peer[@]}") == ":o)" ]] || fail "the minimal client failed"
measured timeout 10 "${rdate_peer[@]}" >/dev/null || fail "rdate -p failed"
measured timeout 15 "${busybox_peer[@]}" >/dev/null || fail "busybox rdate -p failed"

# --- wall time ---------------------------------------------------------------
echo "side_by_side.sh: wall time, $blocks blocks of $runs runs of each" >&2
commands=("${ours[*]}" "${minimal_peer[*]}" "${busybox_peer[*]}" "${rdate_peer[*]}")
: >"$work/shim"
for ((block = 0; block < blocks; block++)); do
  order=()
  for ((k = 0; k < ${#commands[@]}; k++)); do
    order+=("${commands[(block + k) % ${#commands[@]}]}")
  done
  measured timeout 600 hyperfine -N --style none --warmup 5 --runs "$runs" \
    --export-json "$work/wall_$block.json" "${order[@]}" >/dev/null 2>>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; fail "hyperfine failed (a run exited with an error)"; }
done
# Ours and the minimal client each ask for the clock once a run.
wall_clock_calls=$(wc -l <"$work/shim")

# --- peak memory -------------------------------------------------------------
echo "side_by_side.sh: peak memory, $rss_runs runs of each" >&2
for ((i = 0; i < rss_runs; i++)); do
  for name in "${names[@]}"; do
    command_of "$name"
    measured timeout 15 /usr/bin/time -f %M -o "$work/rss" "${command[@]}" >/dev/null
    cat "$work/rss" >>"$work/rss_$name"
  done
done

# --- exec to the clock call --------------------------------------------------
for ((i = 0; i < 50; i++)); do
  for name in ours minimal; do
    command_of "$name"
    : >"$work/shim"
    measured timeout 10 "$work/exec_stamp" "$work/stamp" "${command[@]}" >/dev/null
    read -r _ _ _ _ mono_s mono_ns _ <"$work/shim"
    printf '%s %s.%09d\n' "$(cat "$work/stamp")" "$mono_s" "$mono_ns" >>"$work/exec_to_call_$name"
  done
done

# --- system calls and instructions of one run ---------------------------------
for name in "${names[@]}"; do
  command_of "$name"
  measured timeout 15 strace -c -o "$work/syscalls_$name" "${command[@]}" >/dev/null
  measured timeout 60 valgrind --tool=callgrind --callgrind-out-file="$work/callgrind_$name" \
    "${command[@]}" >/dev/null 2>>"$work/valgrind.log" ||
    { tail -n 20 "$work/valgrind.log" >&2; fail "valgrind could not run $name"; }
done

# --- no GUI library on the console path --------------------------------------
readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
"${no_clock[@]}" timeout 10 "${quiet_env[@]}" LD_DEBUG=libs "${ours[@]}" >/dev/null 2>"$work/ld_debug"
sed -n 's/.*calling init: \(.*\)/\1/p' "$work/ld_debug" | sort -u >"$work/loaded"
"${no_clock[@]}" timeout 10 "${quiet_env[@]}" "LD_PRELOAD=$shim:$work/maps_at_exit.so" \
  "QUORVANE_BENCH_MAPS=$work/maps_console" "${ours[@]}" >/dev/null

# --- the GTK path ------------------------------------------------------------
if ((gui_runs > 0)); then
  start_x_session 90 120
  gui_env=(env "DISPLAY=$display" "QUORVANE_SHIM_RECORD=$work/shim" "LD_PRELOAD=$shim")
  box_launcher=("${no_clock[@]}" "${gui_env[@]}")
  box_wait_ms=10000
  echo "side_by_side.sh: the GTK path, $gui_runs boxes of each" >&2
  one_box "${ours[@]}" >/dev/null  # warm-up: the first GTK start fills the caches
  one_box /usr/bin/zenity --info --text=":o)" --title="$title" >/dev/null
  for ((i = 0; i < gui_runs; i++)); do
    one_box "${ours[@]}" >>"$work/gui_ours"
    one_box /usr/bin/zenity --info --text=":o)" --title="$title" >>"$work/gui_zenity"
  done
  # The map check sees GUI libraries where they are: the same run with a display.
  box_launcher=("${no_clock[@]}" "${gui_env[@]}" "LD_PRELOAD=$shim:$work/maps_at_exit.so"
    "QUORVANE_BENCH_MAPS=$work/maps_gui")
  one_box "${ours[@]}" >/dev/null
fi

echo "$load_before $(cut -d' ' -f1-3 /proc/loadavg) $(nproc)" >"$work/load"
python3 "$root/bench/side_by_side_report.py" "$work" "$blocks" "$runs" "$wall_clock_calls"
