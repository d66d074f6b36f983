// Linux backend of the clock platform. Each Windows call has a stand-in built
// from the monotonic clock, the C library's zone data, libcap and
// clock_settime; errno plays the thread's last-error code.
#include <sys/capability.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/clock_platform.h"
#include "platform/posix/zone_record.h"

namespace quorvane {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr int kSecondsPerMinute = 60;
constexpr std::time_t kSecondsPerDay = 86'400;

// Like the thread's last-error code on Windows: set by the failing call
// itself, so that nothing the caller does in between can overwrite it.
thread_local uint32_t last_error = 0;

bool Fail(int code) {
  last_error = static_cast<uint32_t>(code);
  return false;
}

// Minutes to add to local time to get UTC, from tm_gmtoff (seconds east).
int32_t BiasMinutes(const std::tm& local) {
  return static_cast<int32_t>(-(local.tm_gmtoff / kSecondsPerMinute));
}

// Stands for the process in OpenProcessToken, like Windows' pseudo-handle:
// never opened, never closed.
int process_pseudo_handle_storage = 0;
PlatformHandle const kCurrentProcess = &process_pseudo_handle_storage;

// The one privilege this backend knows: its identifier is the capability.
constexpr Luid kSystemTimeLuid{CAP_SYS_TIME, 0};

// Windows accepts a SYSTEMTIME only with every field in range (the day of
// the week is ignored).
bool IsValidSystemTime(const SystemTime& t) {
  static constexpr uint16_t kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wHour > 23 ||
      t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999 || t.wDay < 1) {
    return false;
  }
  bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  uint16_t days = kDaysInMonth[t.wMonth - 1] + (t.wMonth == 2 && leap ? 1 : 0);
  return t.wDay <= days;
}

// Days from 1970-01-01 to the proleptic Gregorian date: whole 400-year eras
// of 146097 days, the year counted from 1 March so that the leap day comes
// last, and 153 days to every five months from March on.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

// False only for a zone without any daylight time in its whole history
// (UTC, the fixed Etc zones, a POSIX rule without one): no year of it has
// any, so there is nothing to look for. The C library sets `daylight` from
// the zone's rules, but a conversion after the zone's last change sets it
// from the rule in force since then (0 for Asia/Kolkata, whose daylight time
// ended in 1945); a conversion of an instant before every change sets it
// back from the whole zone.
bool ZoneEverHasDaylightTime() {
  constexpr std::time_t kYear1800 = -5'364'662'400;
  std::tm ignored;
  localtime_r(&kYear1800, &ignored);
  return daylight != 0;
}

bool MonotonicNanoseconds(int64_t* nanoseconds) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return Fail(errno);
  *nanoseconds = static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
  return true;
}

class PosixClockPlatform final : public ClockPlatform {
 public:
  uint32_t GetTimeZoneInformation(TimeZoneInformation* info) override {
    // Re-reads TZ and the zone file, so the answer is the zone in force now.
    tzset();
    return ZoneRecordAt(std::time(nullptr), info);
  }

  uint32_t GetLastError() override { return last_error; }

  uint32_t FormatMessageA(uint32_t code, char* buffer, uint32_t size) override {
    if (size == 0) return 0;
    char scratch[256];
    // GNU strerror_r: returns the text, in `scratch` or in static storage.
    const char* text = strerror_r(static_cast<int>(code), scratch, sizeof scratch);
    size_t length = std::strlen(text);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<uint32_t>(length);
  }

  bool QueryPerformanceFrequency(int64_t* frequency) override {
    *frequency = kNanosecondsPerSecond;
    return true;
  }

  bool QueryPerformanceCounter(int64_t* count) override { return MonotonicNanoseconds(count); }

  uint32_t GetTickCount() override {
    int64_t nanoseconds = 0;
    if (!MonotonicNanoseconds(&nanoseconds)) return 0;
    return static_cast<uint32_t>(nanoseconds / 1'000'000);  // low 32 bits: wraps at 2^32 ms
  }

  PlatformHandle GetCurrentProcess() override { return kCurrentProcess; }

  // The token is libcap's copy of the process's capability sets; the backend
  // keeps it in step with the process as it changes them.
  bool OpenProcessToken(PlatformHandle process, uint32_t, PlatformHandle* token) override {
    if (process != kCurrentProcess) return Fail(EINVAL);
    cap_t caps = cap_get_proc();
    if (caps == nullptr) return Fail(errno);
    *token = caps;
    return true;
  }

  bool LookupPrivilegeValueA(const char* system_name, const char* privilege_name,
                             Luid* luid) override {
    if (system_name != nullptr) return Fail(EINVAL);
    if (privilege_name == nullptr || std::strcmp(privilege_name, kSystemTimePrivilegeName) != 0) {
      return Fail(ENOENT);
    }
    *luid = kSystemTimeLuid;
    return true;
  }

  // Sets or clears CAP_SYS_TIME in the effective set. Like Windows, the
  // previous state lists only the entries that this call changed, and a
  // capability outside the permitted set is reported as success with nothing
  // changed (Windows: a privilege the account does not hold); the clock call
  // then fails and decides.
  bool AdjustTokenPrivileges(PlatformHandle token, bool disable_all,
                             const TokenPrivileges* new_state, uint32_t buffer_length,
                             TokenPrivileges* previous_state, uint32_t* return_length) override {
    if (token == nullptr || token == kCurrentProcess || disable_all || new_state == nullptr ||
        new_state->PrivilegeCount > 1) {
      return Fail(EINVAL);
    }
    if (previous_state != nullptr && buffer_length < sizeof(TokenPrivileges)) return Fail(EINVAL);
    auto caps = static_cast<cap_t>(token);
    TokenPrivileges previous;
    if (new_state->PrivilegeCount == 1) {
      if (!(new_state->PrivilegeLuid == kSystemTimeLuid)) return Fail(EINVAL);
      cap_flag_value_t permitted = CAP_CLEAR;
      cap_flag_value_t effective = CAP_CLEAR;
      if (cap_get_flag(caps, CAP_SYS_TIME, CAP_PERMITTED, &permitted) != 0 ||
          cap_get_flag(caps, CAP_SYS_TIME, CAP_EFFECTIVE, &effective) != 0) {
        return Fail(errno);
      }
      cap_flag_value_t wanted =
          (new_state->Attributes & kSePrivilegeEnabled) != 0 ? CAP_SET : CAP_CLEAR;
      if (permitted == CAP_SET && effective != wanted) {
        cap_value_t capability = CAP_SYS_TIME;
        if (cap_set_flag(caps, CAP_EFFECTIVE, 1, &capability, wanted) != 0) return Fail(errno);
        if (cap_set_proc(caps) != 0) {
          int error = errno;
          cap_set_flag(caps, CAP_EFFECTIVE, 1, &capability, effective);
          return Fail(error);
        }
        previous.PrivilegeCount = 1;
        previous.PrivilegeLuid = kSystemTimeLuid;
        previous.Attributes = effective == CAP_SET ? kSePrivilegeEnabled : 0;
      }
    }
    if (previous_state != nullptr) *previous_state = previous;
    if (return_length != nullptr) *return_length = sizeof(TokenPrivileges);
    return true;
  }

  void CloseHandle(PlatformHandle handle) override {
    if (handle != nullptr && handle != kCurrentProcess) cap_free(handle);
  }

  // The fields are local wall-clock time in the zone's state of this moment,
  // re-read from TZ or the zone file on every call.
  bool SetLocalTime(const SystemTime& local_time) override {
    tzset();
    timespec wanted{};
    if (!UtcInstantOfLocalFields(local_time, std::time(nullptr), &wanted)) return Fail(errno);
    if (clock_settime(CLOCK_REALTIME, &wanted) != 0) return Fail(errno);
    return true;
  }

  // Linux has per-process privileges, so the services take the NT path.
  uint32_t PlatformId() override { return kPlatformWin32Nt; }
};

}  // namespace

uint32_t ZoneRecordAt(std::time_t now, TimeZoneInformation* info) {
  std::tm current;
  if (localtime_r(&now, &current) == nullptr) {
    Fail(errno);
    return kTimeZoneIdInvalid;
  }
  int32_t current_bias = BiasMinutes(current);
  *info = TimeZoneInformation{current_bias, 0, 0};
  bool daylight_now = current.tm_isdst > 0;
  if (!daylight_now && !ZoneEverHasDaylightTime()) return kTimeZoneIdUnknown;

  // Look for the other kind of time anywhere in this calendar year, one
  // sample a day: no zone keeps daylight time for less than a day.
  std::tm january_first{};
  january_first.tm_year = current.tm_year;
  january_first.tm_mday = 1;
  january_first.tm_hour = 12;
  january_first.tm_isdst = -1;
  std::time_t start = std::mktime(&january_first);
  bool found_other = false;
  int32_t other_bias = current_bias;
  for (int day = 0; day < 366 && start != static_cast<std::time_t>(-1); ++day) {
    std::time_t sample = start + day * kSecondsPerDay;
    std::tm local;
    if (localtime_r(&sample, &local) == nullptr || local.tm_year != current.tm_year) break;
    if ((local.tm_isdst > 0) != daylight_now) {
      found_other = true;
      other_bias = BiasMinutes(local);
      break;
    }
  }

  if (daylight_now) {
    // Bias is the standard-time bias; a year with no standard time at all
    // leaves the whole offset in Bias.
    info->Bias = other_bias;
    info->DaylightBias = current_bias - other_bias;
    return kTimeZoneIdDaylight;
  }
  if (!found_other) return kTimeZoneIdUnknown;
  info->DaylightBias = other_bias - current_bias;
  return kTimeZoneIdStandard;
}

bool UtcInstantOfLocalFields(const SystemTime& fields, std::time_t now, timespec* instant) {
  if (!IsValidSystemTime(fields)) {
    errno = EINVAL;
    return false;
  }
  std::tm zone_now;
  if (localtime_r(&now, &zone_now) == nullptr) return false;
  const int64_t local_seconds = DaysFromCivil(fields.wYear, fields.wMonth, fields.wDay) * 86'400 +
                                fields.wHour * 3'600 + fields.wMinute * kSecondsPerMinute +
                                fields.wSecond;
  // The bias in whole minutes, as GetTimeZoneInformation reports it.
  instant->tv_sec =
      static_cast<std::time_t>(local_seconds + int64_t{BiasMinutes(zone_now)} * kSecondsPerMinute);
  instant->tv_nsec = static_cast<long>(fields.wMilliseconds) * 1'000'000;
  return true;
}

ClockPlatform& SystemClockPlatform() {
  static PosixClockPlatform platform;
  return platform;
}

}  // namespace quorvane
