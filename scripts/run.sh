#!/usr/bin/env bash
# Builds the Linux program and runs it once: scripts/run.sh [SERVER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
cd "$root"
log=$(mktemp)
# The program (with what its installation needs), its box plugin, and the
# clock shim the developer guide's example preloads; the test suites share this
# build but are built by scripts/test.sh.
if ! { cmake --preset release &&
       cmake --build --preset release --target quorvane quorvane-gtk quorvane_clock_shim; } \
       >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"
exec build/release/quorvane "$@"
