// What a millisecond tick reading costs, beside the bare monotonic clock read
// that it wraps (through the platform seam, one floating-point division and
// one multiplication on top); and what the zone record costs, once a run, in
// a zone without daylight time and in zones with it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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

// The zone record under TZ=`zone`, as the program asks for it (tzset and the
// record for now).
void BM_GetTimeZoneInformation(benchmark::State& state, const char* zone) {
  std::optional<std::string> saved;
  if (const char* tz = std::getenv("TZ")) saved = tz;
  setenv("TZ", zone, 1);
  ClockPlatform& platform = SystemClockPlatform();
  TimeZoneInformation info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform.GetTimeZoneInformation(&info));
    benchmark::DoNotOptimize(info);
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
BENCHMARK_CAPTURE(BM_GetTimeZoneInformation, Utc, "UTC");
BENCHMARK_CAPTURE(BM_GetTimeZoneInformation, AsiaKolkata, "Asia/Kolkata");
BENCHMARK_CAPTURE(BM_GetTimeZoneInformation, AmericaSaoPaulo, "America/Sao_Paulo");
BENCHMARK_CAPTURE(BM_GetTimeZoneInformation, AmericaNewYork, "America/New_York");

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
