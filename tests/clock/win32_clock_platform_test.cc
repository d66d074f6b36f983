// The Windows backend under wine: error texts with inserts, and the clock
// call with a time an hour off, which wine refuses (it never moves the host
// clock). On a real Windows machine these would set the clock, so they run
// only under wine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clock/local_clock.h"
#include "platform/clock_platform.h"
#include "platform/win32/windows_api.h"

namespace quorvane::testing {
namespace {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Local wall-clock time an hour from now.
TDateTime LocalHourAhead() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  double utc_days =
      std::chrono::duration<double>(since_epoch).count() / 86400.0 + 25569.0 + 1.0 / 24;
  return utc_days - UtcOffsetDays(SystemClockPlatform());
}

TEST(Win32ClockPlatform, SetLocalTimeAnHourOffIsRefused) {
  if (!UnderWine()) GTEST_SKIP() << "would set this machine's clock: runs only under wine";
  ClockPlatform& platform = SystemClockPlatform();
  EXPECT_FALSE(platform.SetLocalTime(CalendarFromDateTime(LocalHourAhead())));
  EXPECT_EQ(platform.GetLastError(), static_cast<uint32_t>(ERROR_PRIVILEGE_NOT_HELD));
}

TEST(Win32ClockPlatform, SetLocalClockAnHourOffFailsThroughTheTokenPath) {
  if (!UnderWine()) GTEST_SKIP() << "would set this machine's clock: runs only under wine";
  EXPECT_FALSE(SetLocalClock(SystemClockPlatform(), LocalHourAhead()));
}

// ERROR_BAD_EXE_FORMAT's text has a %1 insert: with no argument array the
// system must leave them in place rather than read arguments.
TEST(Win32ClockPlatform, MessageWithInsertsKeepsThemVerbatim) {
  char text[256];
  uint32_t length = SystemClockPlatform().FormatMessageA(ERROR_BAD_EXE_FORMAT, text, sizeof text);
  ASSERT_GT(length, 0u);
  EXPECT_NE(std::string(text, length).find("%1"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane::testing
