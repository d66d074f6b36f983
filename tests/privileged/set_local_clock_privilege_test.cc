// SetLocalClock over the real Linux token calls: CAP_SYS_TIME is effective
// exactly for the clock call. Each case runs in a forked child that first
// makes itself an ordinary user (uid and gid 65534) holding CAP_SYS_TIME in
// its permitted set only, so nothing after the set-up depends on being root.
// The clock call itself is faked and only looks at the capability; behind it,
// a seccomp filter makes the kernel refuse every call that sets or adjusts
// the clock, should anything reach one. ctest runs this only in the leg
// labelled "privileged", outside `setpriv --bounding-set -sys_time`.
#include <sys/capability.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/local_clock.h"
#include "platform/clock_platform.h"
#include "support/capabilities.h"
#include "support/forwarding_platform.h"
#include "support/privileged_child.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

constexpr TDateTime kSomeLocalTime = 45292.5;  // 2024-01-01 12:00, never applied

enum class ClockCall { kSucceeds, kRefused, kThrows };
enum class Outcome { kFalse, kTrue, kThrew };

// The real backend for every call but the clock call, which only records
// whether the capability is effective while it runs.
class ObservingClockPlatform final : public ForwardingClockPlatform {
 public:
  explicit ObservingClockPlatform(ClockCall behaviour) : behaviour_(behaviour) {}

  int clock_calls = 0;
  bool effective_in_call = false;

  ClockCallResult SetLocalTime(const SystemTime&) override {
    ++clock_calls;
    effective_in_call = ReadCapabilitySets().Effective(CAP_SYS_TIME);
    if (behaviour_ == ClockCall::kThrows) throw std::runtime_error("the clock call failed");
    if (behaviour_ == ClockCall::kSucceeds) return ClockCallResult::Set();
    return ClockCallResult::Refused(EPERM);
  }

 private:
  ClockCall behaviour_;
};

// What the child saw, sent to the parent through a pipe.
struct Observation {
  char setup_error[160] = {};  // empty when the set-up worked
  uid_t uid = 0;
  gid_t gid = 0;
  bool permitted_before = false;
  bool effective_before = false;
  int clock_calls = 0;
  bool effective_in_call = false;
  Outcome outcome = Outcome::kFalse;
  bool permitted_after = false;
  bool effective_after = false;
};

struct Case {
  const char* name;
  bool permitted;  // CAP_SYS_TIME in the permitted set at the start
  bool effective;  // ... and in the effective set
  ClockCall clock_call;
  // Expected:
  bool effective_in_call;
  Outcome outcome;
  bool effective_after;
};

Observation RunInChild(const Case& c) {
  Observation seen;
  seen.uid = geteuid();
  seen.gid = getegid();
  const CapabilitySets before = ReadCapabilitySets();
  seen.permitted_before = before.Permitted(CAP_SYS_TIME);
  seen.effective_before = before.Effective(CAP_SYS_TIME);

  ObservingClockPlatform platform(c.clock_call);
  try {
    seen.outcome = SetLocalClock(platform, kSomeLocalTime).set ? Outcome::kTrue : Outcome::kFalse;
  } catch (const std::runtime_error&) {
    seen.outcome = Outcome::kThrew;
  }
  seen.clock_calls = platform.clock_calls;
  seen.effective_in_call = platform.effective_in_call;
  const CapabilitySets after = ReadCapabilitySets();
  seen.permitted_after = after.Permitted(CAP_SYS_TIME);
  seen.effective_after = after.Effective(CAP_SYS_TIME);
  return seen;
}

class SetLocalClockPrivilege : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string missing = MissingForPrivilegedCases({CAP_SETUID, CAP_SETGID});
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

TEST_P(SetLocalClockPrivilege, CapabilityIsEffectiveOnlyForTheClockCall) {
  const Case& c = GetParam();
  Observation seen = ObserveInPrivilegedChild<Observation>(
      {ClockCapability{.permitted = c.permitted, .effective = c.effective}},
      [&] { return RunInChild(c); });
  ASSERT_STREQ(seen.setup_error, "");
  // The state under test: an ordinary user, the capability as the case says.
  EXPECT_EQ(seen.uid, kNobody);
  EXPECT_EQ(seen.gid, kNobody);
  ASSERT_EQ(seen.permitted_before, c.permitted);
  ASSERT_EQ(seen.effective_before, c.effective);

  EXPECT_EQ(seen.clock_calls, 1);
  EXPECT_EQ(seen.effective_in_call, c.effective_in_call);
  EXPECT_EQ(seen.outcome, c.outcome);
  EXPECT_EQ(seen.effective_after, c.effective_after);
  EXPECT_EQ(seen.permitted_after, c.permitted) << "the permitted set must not change";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SetLocalClockPrivilege,
    ::testing::ValuesIn(std::vector<Case>{
        {"ClockCallSucceeds", true, false, ClockCall::kSucceeds, true, Outcome::kTrue, false},
        {"ClockCallRefused", true, false, ClockCall::kRefused, true, Outcome::kFalse, false},
        {"ClockCallThrows", true, false, ClockCall::kThrows, true, Outcome::kThrew, false},
        // The previous state is put back, not simply cleared.
        {"AlreadyEffective", true, true, ClockCall::kSucceeds, true, Outcome::kTrue, true},
        // Like a privilege the account lacks: the adjustment reports success,
        // nothing changes, and the clock call decides.
        {"NotPermitted", false, false, ClockCall::kRefused, false, Outcome::kFalse, false},
    }),
    RowName<Case>);

}  // namespace
}  // namespace quorvane::testing
