// The Linux token stand-in with CAP_SYS_TIME really in the permitted set: the
// capability goes into the effective set and out again. Nothing here calls
// the clock; ctest runs it only in the leg labelled "privileged".
#include <sys/capability.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/clock_platform.h"
#include "support/capabilities.h"

namespace quorvane::testing {
namespace {

void SetEffectiveClockFlag(cap_flag_value_t value) {
  cap_t caps = cap_get_proc();
  cap_value_t capability = CAP_SYS_TIME;
  cap_set_flag(caps, CAP_EFFECTIVE, 1, &capability, value);
  ASSERT_EQ(cap_set_proc(caps), 0);
  cap_free(caps);
}

TEST(LinuxPrivilege, EnablesForTheMomentAndPutsThePreviousStateBack) {
  const std::string missing = MissingForPrivilegedCases({});
  if (!missing.empty()) GTEST_SKIP() << missing;
  cap_flag_value_t original = ReadCapabilitySets().Effective(CAP_SYS_TIME) ? CAP_SET : CAP_CLEAR;
  SetEffectiveClockFlag(CAP_CLEAR);

  ClockPlatform& platform = SystemClockPlatform();
  PlatformHandle token = PlatformHandle::kNone;
  ASSERT_TRUE(platform.OpenProcessToken(platform.GetCurrentProcess(),
                                        kTokenAdjustPrivilegesAndQuery, &token));
  TokenPrivileges enable{1, {}, kSePrivilegeEnabled};
  ASSERT_TRUE(
      platform.LookupPrivilegeValueA(nullptr, kSystemTimePrivilegeName, &enable.PrivilegeLuid));
  TokenPrivileges previous;
  uint32_t length = 0;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &enable, sizeof enable, &previous, &length));
  EXPECT_TRUE(ReadCapabilitySets().Effective(CAP_SYS_TIME));
  EXPECT_EQ(previous, (TokenPrivileges{1, enable.PrivilegeLuid, 0}));

  // Enabling again changes nothing, so nothing is reported as previous.
  TokenPrivileges unchanged;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &enable, sizeof enable, &unchanged, &length));
  EXPECT_EQ(unchanged.PrivilegeCount, 0u);

  TokenPrivileges ignored;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &previous, sizeof previous, &ignored, &length));
  EXPECT_FALSE(ReadCapabilitySets().Effective(CAP_SYS_TIME));
  EXPECT_TRUE(ReadCapabilitySets().Permitted(CAP_SYS_TIME));
  platform.CloseHandle(token);

  SetEffectiveClockFlag(original);
}

}  // namespace
}  // namespace quorvane::testing
