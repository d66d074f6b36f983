// Elevation services that only record: the token's standing is what the test
// sets, and an elevated start is written down and answered with `result`,
// never made.
#pragma once

#include <string>
#include <vector>

#include "platform/elevation.h"

namespace quorvane::testing {

class FakeElevation final : public Elevation {
 public:
  TokenStanding standing;
  ElevatedRun result{.ran = true, .exit_code = 0, .error = 0};
  // "RunElevated(<program>, <parameters>)", one entry a start.
  std::vector<std::string> starts;

  TokenStanding Standing() override { return standing; }
  ElevatedRun RunElevated(const std::string& program, const std::string& parameters) override {
    starts.push_back("RunElevated(" + program + ", " + parameters + ")");
    return result;
  }
};

}  // namespace quorvane::testing
