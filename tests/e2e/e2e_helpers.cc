#include "e2e/e2e_helpers.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace quorvane::testing {

std::string FunctionAt(const std::string& program, uintptr_t offset) {
  // nm -n lists the defined symbols by address; the last one at or below the
  // offset holds it. The program's paths come from the build and hold no quote.
  std::string command = "nm -C -n --defined-only '" + program + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string best;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind;
    std::getline(fields >> std::ws, name);
    if (kind != "t" && kind != "T" && kind != "W" && kind != "w") continue;
    if (std::stoull(address, nullptr, 16) > offset) break;
    best = name;
  }
  return best;
}

::testing::AssertionResult IsSteppedLine(const std::string& text, const RunOutcome& run,
                                         const std::string& server) {
  const std::string head = "quorvane: " + server + ": clock stepped by ";
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + 8 ||
      text.substr(text.size() - 3) != " s\n") {
    return ::testing::AssertionFailure() << "not the stepped line for " << server << ": "
                                         << text;
  }
  if (run.clock_calls.size() != 1) {
    return ::testing::AssertionFailure() << run.clock_calls.size() << " clock calls recorded";
  }
  const std::string number = text.substr(head.size(), text.size() - head.size() - 3);
  const char sign = number[0];
  const size_t point = number.find('.');
  if ((sign != '+' && sign != '-') || point == std::string::npos ||
      number.size() - point != 4 || number.find_first_not_of("0123456789.", 1) != std::string::npos) {
    return ::testing::AssertionFailure() << "not a signed step to the millisecond: " << number;
  }
  const double step = std::stod(number);
  const ShimCall& call = run.clock_calls[0];
  const double expected = static_cast<double>(call.requested_seconds) +
                          static_cast<double>(call.requested_nanoseconds) / 1e9 -
                          (call.realtime_seconds + static_cast<double>(run.wall_clock_offset));
  if (std::abs(step - expected) > 0.005) {
    return ::testing::AssertionFailure() << "stepped by " << step << " s, the clock call by "
                                         << expected << " s";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quorvane::testing
