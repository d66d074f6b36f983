// The Linux token stand-in with CAP_SYS_TIME really in the permitted set: the
// capability goes into the effective set and out again. Nothing here calls
// the clock; ctest runs it only in the leg labelled "privileged".
#include <sys/capability.h>

#include <gtest/gtest.h>

#include "platform/clock_platform.h"

namespace quorvane::testing {
namespace {

cap_flag_value_t ClockFlag(cap_flag_t which) {
  cap_t caps = cap_get_proc();
  cap_flag_value_t value = CAP_CLEAR;
  cap_get_flag(caps, CAP_SYS_TIME, which, &value);
  cap_free(caps);
  return value;
}

void SetEffectiveClockFlag(cap_flag_value_t value) {
  cap_t caps = cap_get_proc();
  cap_value_t capability = CAP_SYS_TIME;
  cap_set_flag(caps, CAP_EFFECTIVE, 1, &capability, value);
  ASSERT_EQ(cap_set_proc(caps), 0);
  cap_free(caps);
}

TEST(PosixPrivilege, EnablesForTheMomentAndPutsThePreviousStateBack) {
  if (ClockFlag(CAP_PERMITTED) != CAP_SET) {
    GTEST_SKIP() << "needs CAP_SYS_TIME in the permitted set (the privileged ctest leg)";
  }
  cap_flag_value_t original = ClockFlag(CAP_EFFECTIVE);
  SetEffectiveClockFlag(CAP_CLEAR);

  ClockPlatform& platform = SystemClockPlatform();
  PlatformHandle token = nullptr;
  ASSERT_TRUE(platform.OpenProcessToken(platform.GetCurrentProcess(),
                                        kTokenAdjustPrivilegesAndQuery, &token));
  TokenPrivileges enable{1, {}, kSePrivilegeEnabled};
  ASSERT_TRUE(
      platform.LookupPrivilegeValueA(nullptr, kSystemTimePrivilegeName, &enable.PrivilegeLuid));
  TokenPrivileges previous;
  uint32_t length = 0;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &enable, sizeof enable, &previous, &length));
  EXPECT_EQ(ClockFlag(CAP_EFFECTIVE), CAP_SET);
  EXPECT_EQ(previous, (TokenPrivileges{1, enable.PrivilegeLuid, 0}));

  // Enabling again changes nothing, so nothing is reported as previous.
  TokenPrivileges unchanged;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &enable, sizeof enable, &unchanged, &length));
  EXPECT_EQ(unchanged.PrivilegeCount, 0u);

  TokenPrivileges ignored;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &previous, sizeof previous, &ignored, &length));
  EXPECT_EQ(ClockFlag(CAP_EFFECTIVE), CAP_CLEAR);
  EXPECT_EQ(ClockFlag(CAP_PERMITTED), CAP_SET);
  platform.CloseHandle(token);

  SetEffectiveClockFlag(original);
}

}  // namespace
}  // namespace quorvane::testing
