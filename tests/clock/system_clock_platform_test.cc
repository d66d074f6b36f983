// The real backend of this build, through the calls that read and never
// write: zone, counters, platform identifier, error texts, the token.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "clock/local_clock.h"
#include "platform/clock_platform.h"

namespace quorvane::testing {
namespace {

TEST(SystemClockPlatform, ZoneRecordGivesWholeMinutesWithinTheWorldsZones) {
  ClockPlatform& platform = SystemClockPlatform();
  TimeZoneInformation zone;
  uint32_t result = platform.GetTimeZoneInformation(&zone);
  EXPECT_LE(result, kTimeZoneIdDaylight);
  double minutes = UtcOffsetDays(platform) * 1440.0;
  EXPECT_NEAR(minutes, std::round(minutes), 1e-9);
  // UTC-12 to UTC+14, with UTC = local + offset.
  EXPECT_GE(minutes, -14 * 60);
  EXPECT_LE(minutes, 12 * 60);
}

TEST(SystemClockPlatform, CountersRun) {
  ClockPlatform& platform = SystemClockPlatform();
  int64_t frequency = 0;
  int64_t first = 0;
  int64_t second = 0;
  ASSERT_TRUE(platform.QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency, 0);
  ASSERT_TRUE(platform.QueryPerformanceCounter(&first));
  ASSERT_TRUE(platform.QueryPerformanceCounter(&second));
  EXPECT_LE(first, second);
}

TEST(SystemClockPlatform, MillisecondTicksFollowRealTime) {
  ClockPlatform& platform = SystemClockPlatform();
  uint32_t before = MillisecondTicks(platform);
  uint32_t ticks_before = platform.GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint32_t after = MillisecondTicks(platform);
  uint32_t ticks_after = platform.GetTickCount();
  // At least the sleep (less one for truncation), and not absurdly more.
  EXPECT_GE(TicksBetween(before, after), 49u);
  EXPECT_LT(TicksBetween(before, after), 10'000u);
  // The coarse tick may step in 10-16 ms units.
  EXPECT_GE(TicksBetween(ticks_before, ticks_after), 30u);
  EXPECT_LT(TicksBetween(ticks_before, ticks_after), 10'000u);
}

// Windows under wine reports the NT family; Linux's capabilities are the
// process's own: either way the clock call takes the privilege's path.
TEST(SystemClockPlatform, ClockCallTakesThePrivilege) {
  EXPECT_TRUE(SystemClockPlatform().ClockCallTakesPrivilege());
}

TEST(SystemClockPlatform, UnknownPrivilegeFailsWithATextForItsError) {
  ClockPlatform& platform = SystemClockPlatform();
  Luid luid;
  ASSERT_FALSE(platform.LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilegeAnywhere", &luid));
  uint32_t code = platform.GetLastError();
  EXPECT_NE(code, 0u);
  char text[256];
  uint32_t length = platform.FormatMessageA(code, text, sizeof text);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(length, std::strlen(text));
}

TEST(SystemClockPlatform, FormatMessageStopsAtTheBuffer) {
  ClockPlatform& platform = SystemClockPlatform();
  char text[256];
  uint32_t full = platform.FormatMessageA(5, text, sizeof text);  // EIO / ERROR_ACCESS_DENIED
  ASSERT_GT(full, 8u);
  char small[9];
  std::memset(small, 'x', sizeof small);
  uint32_t cut = platform.FormatMessageA(5, small, sizeof small);
  // Either the text cut to fit, or none at all (Windows refuses a short
  // buffer); never a write past the end.
  EXPECT_LT(cut, sizeof small);
  if (cut > 0) {
    EXPECT_EQ(std::string(small, cut), std::string(text, cut));
  }
}

// Enables the system-time privilege and puts it back. This never touches the
// clock; without the privilege in the account both calls succeed unchanged.
TEST(SystemClockPlatform, TokenRoundTrip) {
  ClockPlatform& platform = SystemClockPlatform();
  PlatformHandle token = PlatformHandle::kNone;
  ASSERT_TRUE(platform.OpenProcessToken(platform.GetCurrentProcess(),
                                        kTokenAdjustPrivilegesAndQuery, &token));
  TokenPrivileges enable;
  ASSERT_TRUE(
      platform.LookupPrivilegeValueA(nullptr, kSystemTimePrivilegeName, &enable.PrivilegeLuid));
  enable.PrivilegeCount = 1;
  enable.Attributes = kSePrivilegeEnabled;
  TokenPrivileges previous;
  uint32_t length = 0;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &enable, sizeof enable, &previous, &length));
  EXPECT_LE(previous.PrivilegeCount, 1u);
  if (previous.PrivilegeCount == 1) {
    EXPECT_EQ(previous.PrivilegeLuid, enable.PrivilegeLuid);
  }
  TokenPrivileges ignored;
  EXPECT_TRUE(
      platform.AdjustTokenPrivileges(token, false, &previous, sizeof previous, &ignored, &length));
  platform.CloseHandle(token);
}

}  // namespace
}  // namespace quorvane::testing
