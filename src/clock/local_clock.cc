#include "clock/local_clock.h"

#include <bit>
#include <cmath>
#include <string>

#include "netbase/exceptions.h"
#include "rtl/calendar.h"

namespace quorvane {
namespace {

constexpr int64_t kMillisecondsPerDay = 86'400'000;
// Day numbers count 0001-01-01 as day 1.
constexpr int64_t kDayNumberOfUnixEpoch = 1 - DaysFromCivil(1, 1, 1);
// 1899-12-30, the day of TDateTime 0.0.
constexpr int64_t kDayNumberOfDateTimeZero = kDayNumberOfUnixEpoch + DaysFromCivil(1899, 12, 30);
// About 274,000 years of milliseconds: far beyond any date the time client
// makes, and small enough that the int64 conversion is defined.
constexpr double kLargestConvertibleMilliseconds = 1e8 * static_cast<double>(kMillisecondsPerDay);
// 9999-12-31: the record's 16-bit year holds no later year safely, and the
// calendar of TDateTime ends there.
constexpr int64_t kLastDayNumber = kDayNumberOfUnixEpoch + DaysFromCivil(9999, 12, 31);
// An int64 holds every double below 2^63 in magnitude.
constexpr double kInt64Limit = 9'223'372'036'854'775'808.0;

// value × 86400000 rounded once, to the nearest whole number with ties to
// even, from the exact product: a double is an integer mantissa (53 bits)
// times a power of two, so the product is that mantissa times 86400000 (at
// most 80 bits, exact in 128-bit arithmetic) times the same power. The
// double product would round first and can land on a tie that the exact
// value is not (45000.00000001736 is 1.49990... ms past the second, which a
// double product makes 1.5 and then 2). The caller keeps |value| small
// enough that the result fits comfortably in an int64.
int64_t RoundedMilliseconds(double value) {
  __extension__ typedef unsigned __int128 Wide;
  const auto bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exponent_field = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent = -1074;  // subnormal
  if (exponent_field != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = exponent_field - 1075;
  }
  const Wide product = static_cast<Wide>(mantissa) * static_cast<Wide>(kMillisecondsPerDay);
  Wide whole = 0;
  if (exponent >= 0) {
    whole = product << exponent;  // only whole numbers this large; the caller bounds them
  } else if (-exponent <= 81) {   // beyond that the product (< 2^80) is below one half
    const int shift = -exponent;
    whole = product >> shift;
    const Wide rest = product - (whole << shift);
    const Wide half = Wide{1} << (shift - 1);
    if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  }
  const auto magnitude = static_cast<int64_t>(whole);
  return negative ? -magnitude : magnitude;
}

// The proleptic Gregorian date of day `day_number` (>= 1; 0001-01-01 is 1).
void SetDate(int64_t day_number, SystemTime* result) {
  const CivilDate date = CivilFromDays(day_number - kDayNumberOfUnixEpoch);
  result->wYear = static_cast<uint16_t>(date.year);
  result->wMonth = static_cast<uint16_t>(date.month);
  result->wDay = static_cast<uint16_t>(date.day);
}

// The platform adds biases as 32-bit integers, wrapping on overflow.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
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

// The longest system text a reason carries, in characters.
constexpr size_t kLongestSystemText = 255;

// `text` cut to kLongestSystemText and trimmed of trailing control
// characters, blanks and full stops.
std::string Trimmed(std::string text) {
  if (text.size() > kLongestSystemText) text.resize(kLongestSystemText);
  while (!text.empty()) {
    unsigned char last = static_cast<unsigned char>(text.back());
    if (last > ' ' && last != '.' && last != 0x7F) break;  // control characters, blank, full stop
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string SystemMessage(ClockPlatform& platform, uint32_t code) {
  char buffer[kLongestSystemText + 1] = {};
  uint32_t length = platform.FormatMessageA(code, buffer, sizeof buffer);
  if (length >= sizeof buffer) length = sizeof buffer - 1;
  return Trimmed(std::string(buffer, length));
}

std::string ClockCallFailureText(ClockPlatform& platform, const ClockCallResult& call) {
  return call.reason.empty() ? SystemMessage(platform, call.error) : Trimmed(call.reason);
}

double UtcOffsetDays(ClockPlatform& platform) {
  TimeZoneInformation info;
  int32_t minutes = 0;
  switch (platform.GetTimeZoneInformation(&info)) {
    case kTimeZoneIdUnknown:
      minutes = info.Bias;
      break;
    case kTimeZoneIdStandard:
      minutes = Add32(info.Bias, info.StandardBias);
      break;
    case kTimeZoneIdDaylight:
      minutes = Add32(info.Bias, info.DaylightBias);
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
  double milliseconds = static_cast<double>(count) / static_cast<double>(frequency) * 1000.0;
  // A zero frequency reported as success gives no number at all; read it as 0
  // rather than convert it (undefined behaviour).
  if (!(std::fabs(milliseconds) < kInt64Limit)) return 0;
  return static_cast<uint32_t>(
      static_cast<int64_t>(milliseconds));  // low 32 bits: wraps at 2^32 ms
}

SystemTime CalendarFromDateTime(TDateTime value) {
  // Far outside 0001..9999, or not finite: no date the time client can produce.
  if (!(std::fabs(value * static_cast<double>(kMillisecondsPerDay)) <
        kLargestConvertibleMilliseconds)) {
    return SystemTime{};
  }
  const int64_t m = RoundedMilliseconds(value);
  int64_t magnitude = m < 0 ? -m : m;
  int64_t whole_days = magnitude / kMillisecondsPerDay;
  int64_t day_number =
      m >= 0 ? kDayNumberOfDateTimeZero + whole_days : kDayNumberOfDateTimeZero - whole_days;
  int64_t t = magnitude % kMillisecondsPerDay;
  // After 9999 the year would wrap in its 16 bits (67562 would read 2026).
  if (day_number > kLastDayNumber) return SystemTime{};

  SystemTime result;
  if (day_number > 0) {
    result.wDayOfWeek = static_cast<uint16_t>(day_number % 7);  // day 1 was a Monday
    SetDate(day_number, &result);
  }
  result.wHour = static_cast<uint16_t>(t / 3'600'000);
  result.wMinute = static_cast<uint16_t>(t / 60'000 % 60);
  result.wSecond = static_cast<uint16_t>(t % 60'000 / 1000);
  result.wMilliseconds = static_cast<uint16_t>(t % 1000);
  return result;
}

bool LowerClockPrivilege(ClockPlatform& platform) {
  if (!platform.ClockCallTakesPrivilege()) return true;
  PlatformHandle token = PlatformHandle::kNone;
  if (!platform.OpenProcessToken(platform.GetCurrentProcess(), kTokenAdjustPrivilegesAndQuery,
                                 &token)) {
    return false;
  }
  TokenPrivileges disabled;
  bool lowered = platform.LookupPrivilegeValueA(nullptr, kSystemTimePrivilegeName,
                                                &disabled.PrivilegeLuid);
  if (lowered) {
    disabled.PrivilegeCount = 1;
    disabled.Attributes = 0;
    // No previous state wanted: nothing is put back, ever.
    lowered = platform.AdjustTokenPrivileges(token, false, &disabled, sizeof disabled, nullptr,
                                             nullptr);
  }
  platform.CloseHandle(token);
  return lowered;
}

int64_t UnixSecondsNow(ClockPlatform& platform) {
  uint64_t file_time = 0;
  platform.GetSystemTimeAsFileTime(&file_time);
  const auto since_epoch = static_cast<int64_t>(file_time - kFileTimeOfUnixEpoch);  // wraps below 1970
  const auto per_second = static_cast<int64_t>(kFileTimePerSecond);
  const int64_t seconds = since_epoch / per_second;
  return since_epoch % per_second < 0 ? seconds - 1 : seconds;
}

ClockCallResult SetLocalClock(ClockPlatform& platform, TDateTime local_time) {
  if (!platform.ClockCallTakesPrivilege()) {
    return platform.SetLocalTime(CalendarFromDateTime(local_time));
  }

  PlatformHandle token = PlatformHandle::kNone;
  if (!platform.OpenProcessToken(platform.GetCurrentProcess(), kTokenAdjustPrivilegesAndQuery,
                                 &token)) {
    return ClockCallResult::Refused(platform.GetLastError());
  }
  TokenPrivileges new_state;
  platform.LookupPrivilegeValueA(nullptr, kSystemTimePrivilegeName, &new_state.PrivilegeLuid);
  new_state.PrivilegeCount = 1;
  new_state.Attributes = kSePrivilegeEnabled;
  TokenPrivileges previous_state;
  uint32_t length = 0;
  if (!platform.AdjustTokenPrivileges(token, false, &new_state, sizeof new_state, &previous_state,
                                      &length)) {
    const uint32_t error = platform.GetLastError();
    platform.CloseHandle(token);
    return ClockCallResult::Refused(error);
  }
  // The privilege is put back on every way out, after the clock call.
  EnabledPrivilege privilege(platform, token, previous_state);
  return platform.SetLocalTime(CalendarFromDateTime(local_time));
}

}  // namespace quorvane
