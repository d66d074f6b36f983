// Asks the system's time service once, as the clock backend does after a
// refused clock call, and prints its answer: "set", "refused: TEXT" or
// "unreachable: TEXT". For the tests of the client's own bounds, which the
// program's two minutes would make too slow.
//
// Usage: time_service_runner UTC_MICROSECONDS TIMEOUT_MILLISECONDS
#include <cstdio>
#include <cstdlib>

#include "platform/linux/time_service.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: time_service_runner UTC_MICROSECONDS TIMEOUT_MILLISECONDS\n");
    return 2;
  }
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
  }
  return 0;
}
