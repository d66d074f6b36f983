// What a millisecond tick reading costs, beside the bare monotonic clock read
// that it wraps (through the platform seam, one floating-point division and
// one multiplication on top).
#include <benchmark/benchmark.h>

#include <ctime>

#include "clock/local_clock.h"
#include "platform/clock_platform.h"

namespace quorvane {
namespace {

void BM_MillisecondTicks(benchmark::State& state) {
  ClockPlatform& platform = SystemClockPlatform();
  for (auto _ : state) benchmark::DoNotOptimize(MillisecondTicks(platform));
}
BENCHMARK(BM_MillisecondTicks);

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  timespec now;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_ClockGettimeMonotonic);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
