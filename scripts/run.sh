#!/usr/bin/env bash
# Builds the Linux program and runs it once: scripts/run.sh [SERVER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
cd "$root"
log=$(mktemp)
if ! { cmake --preset release -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF &&
       cmake --build --preset release; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"
if [[ ! -x build/release/quorvane ]]; then
  echo "run.sh: everything built, but the program itself is not part of the build yet" >&2
  exit 0
fi
exec build/release/quorvane "$@"
