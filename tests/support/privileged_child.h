// The child of a privileged case: forked (support/forked_child.h),
// CAP_SYS_TIME out of the bounding set first when the case says so (as
// `setpriv --bounding-set -sys_time` starts a program), behind a seccomp
// filter that refuses every call that sets or adjusts the clock, and, unless
// the case stays root, uid and gid kNobody holding CAP_SYS_TIME as the case
// says (support/capabilities.h). Linux only.
#pragma once

#include <sys/capability.h>
#include <sys/prctl.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/capabilities.h"
#include "support/forked_child.h"
#include "support/seccomp_filter.h"

namespace quorvane::testing {

struct PrivilegedChild {
  std::optional<ClockCapability> become_nobody_holding;  // none: stay root
  bool out_of_bounding_set = false;
};

// Runs `observe` in such a child and gives what it saw. `Observation` has a
// `char setup_error[N]`: empty when the set-up worked, else why it did not
// (and nothing else of it is filled in).
template <typename Observation, typename Observe>
Observation ObserveInPrivilegedChild(const PrivilegedChild& child, const Observe& observe) {
  return RunForked<Observation>([&] {
    std::string error;
    if (child.out_of_bounding_set && prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) {
      error = "PR_CAPBSET_DROP";
    }
    if (!error.empty() || !SeccompFilter().AnswerClockCalls(kRefuseWithEperm).Install(&error) ||
        (child.become_nobody_holding &&
         !BecomeOrdinaryUser(*child.become_nobody_holding, &error))) {
      Observation failed{};
      std::snprintf(failed.setup_error, sizeof failed.setup_error, "%s", error.c_str());
      return failed;
    }
    return observe();
  });
}

}  // namespace quorvane::testing
