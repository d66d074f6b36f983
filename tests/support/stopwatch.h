// Time a test measures on this machine's steady clock, for the rows that
// must run in real time (the real stack's waits, the kernel's limits).
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvane::testing {

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds from `start` to now.
inline int64_t MillisecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

}  // namespace quorvane::testing
