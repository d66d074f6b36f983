# Sourced by the side-by-side benchmarks: the build they measure, the time
# service they ask, a private X server with a window manager, and the time
# from a program's exec to its box being mapped. Expects from the caller:
# `root` (the checkout), `work` (a scratch folder holding exec_stamp and
# wait_mapped, built from bench/), `title` (the box's caption), the array
# `pids` (processes to stop at the end) and a function `fail MESSAGE`.

# Sets `build` to the folder named by the variable called VARIABLE when it is
# set, otherwise builds PRESET's TARGETS (all when none) and takes its folder.
use_build() {
  local variable=$1 preset=$2
  shift 2
  if [[ -n ${!variable:-} ]]; then
    build=$(cd "${!variable}" && pwd)
    return
  fi
  build=$root/build/$preset
  local log
  log=$(mktemp)
  { cmake --preset "$preset" -S "$root" && cmake --build "$build" ${1:+--target "$@"}; } \
    >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "the $preset build failed (log: $log)"; }
  rm -f "$log"
}

# openbsd-inetd's time service on ADDRESS:37 (loopback, so root for port 37),
# answering before this returns.
start_time_service() {
  local address=$1
  if ss -Htln "sport = :37" | grep -q "$address:37"; then
    fail "$address:37 is taken already ($(ss -Htlnp "sport = :37" | tr -s ' ' | cut -d' ' -f6)): run this in a network namespace of its own"
  fi
  printf '%s:time\tstream\ttcp4\tnowait\troot\tinternal\n' "$address" >"$work/inetd.conf"
  /usr/sbin/inetd -i "$work/inetd.conf" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    timeout 2 /usr/sbin/rdate -p "$address" >/dev/null 2>&1 && break
    sleep 0.05
  done
  timeout 2 /usr/sbin/rdate -p "$address" >/dev/null 2>&1 || fail "inetd's time service does not answer"
}

# Starts Xvfb on the first free display number from FIRST to LAST, and openbox
# on it (without a window manager GTK gets no focus and wine waits on every
# close); sets `display`.
start_x_session() {
  display=""
  for n in $(seq "$1" "$2"); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    display=:$n
    break
  done
  [[ -n $display ]] || fail "no free X display number"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.05; done
  DISPLAY=$display openbox </dev/null >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

# One box: runs `box_launcher` (an array the caller sets: the environment and
# wrappers in front of the exec stamp) with PROGRAM ARGS..., waits at most
# `box_wait_ms` for its box to be viewable, closes it with Enter and waits
# for the process; prints "EXEC MAPPED" (CLOCK_MONOTONIC seconds).
one_box() {
  "${box_launcher[@]}" "$work/exec_stamp" "$work/stamp" "$@" </dev/null >/dev/null 2>&1 &
  local pid=$! seen window at
  seen=$(DISPLAY=$display "$work/wait_mapped" "$title" "$box_wait_ms") ||
    { kill "$pid"; fail "no box titled '$title' from $1"; }
  read -r window at <<<"$seen"
  DISPLAY=$display xdotool windowfocus --sync "$window" key --clearmodifiers Return 2>/dev/null ||
    true
  for _ in $(seq 400); do kill -0 "$pid" 2>/dev/null || break; sleep 0.025; done
  kill "$pid" 2>/dev/null && fail "the box of $1 did not close on Enter"
  wait "$pid" || fail "$1 exited with an error after its box"
  echo "$(cat "$work/stamp") $at"
}
