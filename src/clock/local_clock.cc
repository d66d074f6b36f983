#include "clock/local_clock.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "net/exceptions.h"

namespace quorvane {
namespace {

constexpr int64_t kMillisecondsPerDay = 86'400'000;
// 1899-12-30, the day of TDateTime 0.0, counted with 0001-01-01 as day 1.
constexpr int64_t kDayNumberOfDateTimeZero = 693'594;
// std::chrono's days count from 1970-01-01, which is day 719163 here.
constexpr int64_t kDayNumberOfUnixEpoch = 719'163;
// About 274,000 years of milliseconds: keeps every day number well inside
// what std::chrono's calendar converts, and the int64 cast defined.
constexpr double kLargestConvertibleMilliseconds = 1e8 * static_cast<double>(kMillisecondsPerDay);

// The system's message text for `code`, trimmed of trailing control
// characters, blanks and full stops; empty when the system has none.
std::string SystemMessage(ClockPlatform& platform, uint32_t code) {
  char buffer[256] = {};
  uint32_t length = platform.FormatMessageA(code, buffer, sizeof buffer);
  if (length >= sizeof buffer) length = sizeof buffer - 1;
  std::string text(buffer, length);
  while (!text.empty()) {
    unsigned char last = static_cast<unsigned char>(text.back());
    if (last > ' ' && last != '.') break;
    text.pop_back();
  }
  return text;
}

// Puts the previous privilege state back and closes the token on every way
// out once the privilege has been enabled.
class EnabledPrivilege {
 public:
  EnabledPrivilege(ClockPlatform& platform, PlatformHandle token, const TokenPrivileges& previous)
      : platform_(platform), token_(token), previous_(previous) {}
  EnabledPrivilege(const EnabledPrivilege&) = delete;
  EnabledPrivilege& operator=(const EnabledPrivilege&) = delete;
  ~EnabledPrivilege() {
    TokenPrivileges ignored;
    uint32_t length = 0;
    platform_.AdjustTokenPrivileges(token_, false, &previous_, sizeof previous_, &ignored, &length);
    platform_.CloseHandle(token_);
  }

 private:
  ClockPlatform& platform_;
  PlatformHandle token_;
  TokenPrivileges previous_;
};

}  // namespace

double UtcOffsetDays(ClockPlatform& platform) {
  TimeZoneInformation info;
  int32_t minutes = 0;
  switch (platform.GetTimeZoneInformation(&info)) {
    case kTimeZoneIdUnknown:
      minutes = info.Bias;
      break;
    case kTimeZoneIdStandard:
      minutes = info.Bias + info.StandardBias;
      break;
    case kTimeZoneIdDaylight:
      minutes = info.Bias + info.DaylightBias;
      break;
    default:
      throw EIdException(SystemMessage(platform, platform.GetLastError()));
  }
  return minutes / 1440.0;
}

uint32_t MillisecondTicks(ClockPlatform& platform) {
  int64_t frequency = 0;
  int64_t count = 0;
  if (!platform.QueryPerformanceFrequency(&frequency)) return platform.GetTickCount();
  if (!platform.QueryPerformanceCounter(&count)) return platform.GetTickCount();
  auto milliseconds = static_cast<int64_t>(static_cast<double>(count) /
                                           static_cast<double>(frequency) * 1000.0);
  return static_cast<uint32_t>(milliseconds);  // low 32 bits: the tick wraps at 2^32 ms
}

SystemTime CalendarFromDateTime(TDateTime value) {
  // nearbyint rounds ties to even in the default rounding mode.
  double scaled = std::nearbyint(value * static_cast<double>(kMillisecondsPerDay));
  // Far outside 0001..9999, or not finite: no date the time client can produce.
  if (!(std::fabs(scaled) < kLargestConvertibleMilliseconds)) return SystemTime{};
  auto m = static_cast<int64_t>(scaled);
  int64_t magnitude = m < 0 ? -m : m;
  int64_t whole_days = magnitude / kMillisecondsPerDay;
  int64_t day_number =
      m >= 0 ? kDayNumberOfDateTimeZero + whole_days : kDayNumberOfDateTimeZero - whole_days;
  int64_t t = magnitude % kMillisecondsPerDay;

  SystemTime result;
  if (day_number > 0) {
    result.wDayOfWeek = static_cast<uint16_t>(day_number % 7);  // day 1 was a Monday
    std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{day_number - kDayNumberOfUnixEpoch}}};
    result.wYear = static_cast<uint16_t>(static_cast<int>(date.year()));
    result.wMonth = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
    result.wDay = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  }
  result.wHour = static_cast<uint16_t>(t / 3'600'000);
  result.wMinute = static_cast<uint16_t>(t / 60'000 % 60);
  result.wSecond = static_cast<uint16_t>(t % 60'000 / 1000);
  result.wMilliseconds = static_cast<uint16_t>(t % 1000);
  return result;
}

bool SetLocalClock(ClockPlatform& platform, TDateTime local_time) {
  if (platform.PlatformId() != kPlatformWin32Nt) {
    return platform.SetLocalTime(CalendarFromDateTime(local_time));
  }

  PlatformHandle token = nullptr;
  if (!platform.OpenProcessToken(platform.GetCurrentProcess(), kTokenAdjustPrivilegesAndQuery,
                                 &token)) {
    return false;
  }
  TokenPrivileges new_state;
  platform.LookupPrivilegeValueA(nullptr, kSystemTimePrivilegeName, &new_state.PrivilegeLuid);
  new_state.PrivilegeCount = 1;
  new_state.Attributes = kSePrivilegeEnabled;
  TokenPrivileges previous_state;
  uint32_t length = 0;
  if (!platform.AdjustTokenPrivileges(token, false, &new_state, sizeof new_state, &previous_state,
                                      &length)) {
    platform.CloseHandle(token);
    return false;
  }

  EnabledPrivilege privilege(platform, token, previous_state);
  return platform.SetLocalTime(CalendarFromDateTime(local_time));
}

}  // namespace quorvane
