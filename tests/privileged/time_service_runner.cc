// Asks the system's time service once, as the clock backend does after a
// refused clock call, and prints its answer: "set", "refused: TEXT",
// "unreachable: TEXT" or "no answer: TEXT". For the tests of the client's
// own limit on the conversation, which the program's two minutes would
// make too slow: the limit is this call's argument, never a setting the
// program reads.
//
// Usage: time_service_runner STEP_MICROSECONDS LIMIT_MILLISECONDS [--signals]
//   --signals  SIGUSR1 gets a handler without SA_RESTART (as a library in the
//              process may install one), so that each one the test sends
//              interrupts the wait; "signals: N" follows the answer.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/time_service.h"

namespace {

volatile sig_atomic_t signals_seen = 0;

void CountSignal(int) { signals_seen = signals_seen + 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--signals") != 0)) {
    std::fprintf(stderr,
                 "usage: time_service_runner STEP_MICROSECONDS LIMIT_MILLISECONDS [--signals]\n");
    return 2;
  }
  if (argc == 4) {
    struct sigaction counting {};
    counting.sa_handler = CountSignal;
    counting.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    if (sigaction(SIGUSR1, &counting, nullptr) != 0) return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const auto answer = quorvane::SetTimeThroughTimeService(
      std::strtoll(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10) * 1000);
  switch (answer.outcome) {
    case quorvane::TimeServiceAnswer::Outcome::kSet:
      std::printf("set\n");
      break;
    case quorvane::TimeServiceAnswer::Outcome::kRefused:
      std::printf("refused: %s\n", answer.text.c_str());
      break;
    case quorvane::TimeServiceAnswer::Outcome::kUnreachable:
      std::printf("unreachable: %s\n", answer.text.c_str());
      break;
    case quorvane::TimeServiceAnswer::Outcome::kNoAnswer:
      std::printf("no answer: %s\n", answer.text.c_str());
      break;
  }
  if (argc == 4) std::printf("signals: %d\n", static_cast<int>(signals_seen));
  return 0;
}
