// Runs a real program of this build the one safe way: under setpriv without
// CAP_SYS_TIME in the bounding set, with the clock shim preloaded unless a
// test asks otherwise, with no display named, and killed when it outlives its
// deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::testing {

// One clock call the shim intercepted (see tests/support/clock_shim.c).
struct ShimCall {
  std::string call;
  int clock = -1;
  int64_t requested_seconds = 0;  // UTC, since 1970-01-01
  int64_t requested_nanoseconds = 0;
  double monotonic_seconds = 0;  // CLOCK_MONOTONIC at the call
  double realtime_seconds = 0;   // this machine's CLOCK_REALTIME at the call
  int64_t wall_clock_reads = 0;  // reads of the faked wall clock before the call
};

struct ProgramRun {
  std::string program = QUORVANE_PROGRAM;
  std::vector<std::string> arguments = {};
  bool preload_shim = true;
  std::string tz = {};  // empty: TZ as the test has it
  // The program's wall clock, faked by the shim: Unix seconds it reads at its
  // start, going on from there (0: this machine's). Needs preload_shim.
  int64_t wall_clock = 0;
  // Inside fresh network and mount namespaces whose lookups all fail with
  // "host not found" (quorvane_private_resolver); the lookup recorder is
  // preloaded as well.
  bool hermetic_lookups = false;
  // Standard output goes here when set (e.g. /dev/full); captured otherwise.
  std::string stdout_path = {};
  int deadline_ms = 30'000;
  // More NAME=value entries for the child's environment, set after the ones
  // above are dropped (so DISPLAY may be named again).
  std::vector<std::string> environment = {};
};

struct RunOutcome {
  int exit_code = -1;  // 128 + N when signal N ended it
  bool timed_out = false;
  double seconds = 0;  // from start to exit
  std::string out;
  std::string err;
  std::vector<ShimCall> clock_calls;
  // Seconds the shim added to the program's wall clock (ProgramRun::wall_clock).
  int64_t wall_clock_offset = 0;
  std::vector<std::string> names_looked_up;  // DNS queries seen; hermetic runs only
  std::vector<std::string> names_resolved;   // names handed to getaddrinfo; hermetic runs only
};

RunOutcome RunSafely(const ProgramRun& run);

}  // namespace quorvane::testing
