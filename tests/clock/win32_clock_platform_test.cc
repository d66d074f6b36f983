// The Windows backend under wine: error texts with inserts, and the clock
// call with a time an hour off, which wine refuses (it never moves the host
// clock). On a real Windows machine these would set the clock, so they run
// only under wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "clock/local_clock.h"
#include "platform/clock_platform.h"
#include "platform/win32/windows_api.h"
#include "support/import_patch.h"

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
  // The code is read at the call, and GetLastError still says it.
  EXPECT_EQ(platform.SetLocalTime(CalendarFromDateTime(LocalHourAhead())),
            ClockCallResult::Refused(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_EQ(platform.GetLastError(), static_cast<uint32_t>(ERROR_PRIVILEGE_NOT_HELD));
}

TEST(Win32ClockPlatform, SetLocalClockAnHourOffFailsThroughTheTokenPath) {
  if (!UnderWine()) GTEST_SKIP() << "would set this machine's clock: runs only under wine";
  // The privilege is put back after the call, and the result keeps the
  // clock call's own code, not the restore's ERROR_SUCCESS.
  EXPECT_EQ(SetLocalClock(SystemClockPlatform(), LocalHourAhead()),
            ClockCallResult::Refused(ERROR_PRIVILEGE_NOT_HELD));
}

// --- the zone record under the zone given in TZ ------------------------------

// Wine takes the zone from its process's TZ (as the host's C library reads
// it); ctest runs this suite once per zone with TZ set. Wine's records carry
// DaylightBias -60 for zones without daylight time too, as Windows' do.
struct ZoneRecordRow {
  const char* name;
  const char* zone;
  bool has_daylight_time;
  TimeZoneInformation expected;  // Bias, StandardBias, DaylightBias
};

const ZoneRecordRow kZoneRecordRows[] = {
    {"Utc", "UTC", false, {0, 0, -60}},
    {"NewYork", "America/New_York", true, {300, 0, -60}},
    {"Berlin", "Europe/Berlin", true, {-60, 0, -60}},
    {"Kolkata", "Asia/Kolkata", false, {-330, 0, -60}},
    {"SaoPaulo", "America/Sao_Paulo", false, {180, 0, -60}},
};

// Minutes, UTC = local + bias, as the system converts the current time.
int32_t SystemBiasNow() {
  FILETIME utc;
  FILETIME local;
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  auto value = [](const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  int64_t hundred_ns = value(utc) - value(local);
  return static_cast<int32_t>(hundred_ns / 600'000'000);
}

TEST(Win32ZoneRecord, CopiesTheBiasesOfTheZoneInTz) {
  if (!UnderWine()) GTEST_SKIP() << "needs wine, which takes its zone from TZ";
  char zone[128] = {};
  if (GetEnvironmentVariableA("TZ", zone, sizeof zone) == 0) GTEST_SKIP() << "TZ is not set";
  const ZoneRecordRow* row = nullptr;
  for (const ZoneRecordRow& candidate : kZoneRecordRows) {
    if (std::strcmp(candidate.zone, zone) == 0) row = &candidate;
  }
  if (row == nullptr) GTEST_SKIP() << "no expected record for TZ=" << zone;

  ClockPlatform& platform = SystemClockPlatform();
  TimeZoneInformation info{12345, 12345, 12345};
  uint32_t result = platform.GetTimeZoneInformation(&info);
  EXPECT_EQ(info.Bias, row->expected.Bias) << row->name;
  EXPECT_EQ(info.StandardBias, row->expected.StandardBias) << row->name;
  EXPECT_EQ(info.DaylightBias, row->expected.DaylightBias) << row->name;
  if (row->has_daylight_time) {
    EXPECT_TRUE(result == kTimeZoneIdStandard || result == kTimeZoneIdDaylight) << result;
  } else {
    EXPECT_EQ(result, kTimeZoneIdUnknown);
  }
  EXPECT_EQ(UtcOffsetDays(platform), SystemBiasNow() / 1440.0) << row->name;
}

// --- what the privilege call is handed ---------------------------------------

// Stands in for advapi32's AdjustTokenPrivileges in this program's import
// table while a test runs, and records what it was passed.
struct AdjustCall {
  int count = 0;
  DWORD buffer_length = 0;
  bool previous_state_given = false;
};
AdjustCall adjust_call;

BOOL WINAPI RecordingAdjustTokenPrivileges(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD buffer_length,
                                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length) {
  ++adjust_call.count;
  adjust_call.buffer_length = buffer_length;
  adjust_call.previous_state_given = previous_state != nullptr;
  // The system may fill all of the buffer it is told of; fill only what a
  // one-entry record holds, and say so.
  if (previous_state != nullptr && buffer_length >= sizeof(TOKEN_PRIVILEGES)) {
    std::memset(previous_state, 0, sizeof(TOKEN_PRIVILEGES));
  }
  if (return_length != nullptr) *return_length = sizeof(TOKEN_PRIVILEGES);
  return TRUE;
}

// The system writes the previous state into the backend's own one-entry
// record, so that is the length it must be told, whatever the caller says of
// its buffer: a larger length would let the system write past the record.
TEST(Win32ClockPlatform, AdjustTokenPrivilegesPassesItsOwnRecordsLength) {
  void** slot = ImportSlot("advapi32.dll", "AdjustTokenPrivileges");
  ASSERT_NE(slot, nullptr) << "AdjustTokenPrivileges is not imported from advapi32.dll";
  ClockPlatform& platform = SystemClockPlatform();
  TokenPrivileges enable{1, {20, 0}, kSePrivilegeEnabled};
  struct Row {
    uint32_t caller_length;
    bool with_previous_state;
    DWORD expected_length;
  };
  for (const Row& row :
       {Row{sizeof(TokenPrivileges), true, sizeof(TOKEN_PRIVILEGES)},
        Row{4096, true, sizeof(TOKEN_PRIVILEGES)}, Row{4, true, sizeof(TOKEN_PRIVILEGES)}}) {
    adjust_call = AdjustCall{};
    TokenPrivileges previous{9, {9, 9}, 9};
    uint32_t length = 0;
    {
      ImportPatch patch(slot, reinterpret_cast<void*>(&RecordingAdjustTokenPrivileges));
      EXPECT_TRUE(platform.AdjustTokenPrivileges(
          platform.GetCurrentProcess(), false, &enable, row.caller_length,
          row.with_previous_state ? &previous : nullptr, &length));
    }
    ASSERT_EQ(adjust_call.count, 1) << row.caller_length;
    EXPECT_EQ(adjust_call.buffer_length, row.expected_length) << row.caller_length;
    EXPECT_EQ(adjust_call.previous_state_given, row.with_previous_state);
    if (row.with_previous_state) {
      EXPECT_EQ(previous, TokenPrivileges{});
    }
  }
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
