#!/usr/bin/env bash
# Builds the release preset's clock benchmark and runs it: the cost of one
# MillisecondTicks reading beside a bare clock_gettime(CLOCK_MONOTONIC), as
# medians of five runs, and their ratio. Extra arguments go to the benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
cd "$root"
log=$(mktemp)
if ! { cmake --preset release && cmake --build --preset release --target clock_benchmark; } \
    >"$log" 2>&1; then
  cat "$log" >&2
  echo "run_ticks.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"

# The benchmark never sets the clock; it runs without the capability all the same.
csv=$(setpriv --bounding-set -sys_time build/release/bench/clock_benchmark \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv "$@" 2>/dev/null)
echo "$csv" | awk -F, '
  /_median"?,/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    ns[name] = $3; printf "%-28s %8.2f ns (median of 5)\n", name, $3
  }
  END {
    if (!("BM_MillisecondTicks" in ns) || ns["BM_ClockGettimeMonotonic"] <= 0) exit 1
    printf "ratio MillisecondTicks / clock_gettime: %.2f\n",
      ns["BM_MillisecondTicks"] / ns["BM_ClockGettimeMonotonic"]
  }' || { echo "run_ticks.sh: no results" >&2; exit 1; }
