// The child of a privileged case: forked (support/forked_child.h), behind a
// seccomp filter that refuses every call that sets or adjusts the clock,
// and, unless the case stays root, uid and gid kNobody holding CAP_SYS_TIME
// as the case says (support/capabilities.h). Linux only.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "support/capabilities.h"
#include "support/forked_child.h"
#include "support/seccomp_filter.h"

namespace quorvane::testing {

// Runs `observe` in such a child and gives what it saw. `Observation` has a
// `char setup_error[N]`: empty when the set-up worked, else why it did not
// (and nothing else of it is filled in).
template <typename Observation, typename Observe>
Observation ObserveInPrivilegedChild(const std::optional<ClockCapability>& become_nobody_holding,
                                     const Observe& observe) {
  return RunForked<Observation>([&] {
    std::string error;
    if (!SeccompFilter().AnswerClockCalls(kRefuseWithEperm).Install(&error) ||
        (become_nobody_holding && !BecomeOrdinaryUser(*become_nobody_holding, &error))) {
      Observation failed{};
      std::snprintf(failed.setup_error, sizeof failed.setup_error, "%s", error.c_str());
      return failed;
    }
    return observe();
  });
}

}  // namespace quorvane::testing
