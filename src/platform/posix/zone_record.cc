// Linux only: the time-zone record and the reading of local wall-clock
// fields, from the C library's zone data (see zone_record.h).
#include "platform/posix/zone_record.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "rtl/calendar.h"

namespace quorvane {
namespace {

constexpr int kSecondsPerMinute = 60;
constexpr std::time_t kSecondsPerDay = 86'400;

// Minutes to add to local time to get UTC, from tm_gmtoff (seconds east).
int32_t BiasMinutes(const std::tm& local) {
  return static_cast<int32_t>(-(local.tm_gmtoff / kSecondsPerMinute));
}

// Windows accepts a SYSTEMTIME only with every field in range (the day of
// the week is ignored). A month outside 1-12 has no days.
bool IsValidSystemTime(const SystemTime& t) {
  if (t.wYear < 1601 || t.wYear > 30827 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999 || t.wDay < 1) {
    return false;
  }
  return t.wDay <= DaysInMonth(t.wYear, t.wMonth);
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

}  // namespace

uint32_t ZoneRecordAt(std::time_t now, TimeZoneInformation* info) {
  std::tm current;
  if (localtime_r(&now, &current) == nullptr) return kTimeZoneIdInvalid;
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

}  // namespace quorvane
