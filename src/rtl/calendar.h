// The proleptic Gregorian calendar: days counted from 1970-01-01 to a civil
// date and back, and the lengths of its years and months. One calendar for
// every layer that turns dates into day counts.
#pragma once

#include <cstdint>

namespace quorvane {

// A date of the proleptic Gregorian calendar: month 1-12, day 1-31.
struct CivilDate {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Every fourth year, but of the century years only every fourth one.
constexpr bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The length of `month` in `year`: 0 for a month outside 1-12.
constexpr int DaysInMonth(int64_t year, int month) {
  if (month == 2) return IsLeapYear(year) ? 29 : 28;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return month >= 1 && month <= 12 ? 31 : 0;
}

// The calendar repeats every 400 years of 146097 days. Both directions count
// years from 1 March, so that the leap day comes last in each, and give every
// five months from March on 153 days (31 30 31 30 31), which
// (153 * month + 2) / 5 spreads over them. 719468 days lie from 0000-03-01
// to 1970-01-01.
inline constexpr int64_t kDaysPer400Years = 146'097;
inline constexpr int64_t kDaysFromYearZeroMarchToUnixEpoch = 719'468;

// Days from 1970-01-01 to `year`-`month`-`day`: negative before it.
// Notes: `month` 1-12 and `day` 1-31; a day past the month's end counts on
// into the next month.
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;  // 0-399
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPer400Years + day_of_era - kDaysFromYearZeroMarchToUnixEpoch;
}

// The date `days` days after 1970-01-01 (before it when negative).
constexpr CivilDate CivilFromDays(int64_t days) {
  days += kDaysFromYearZeroMarchToUnixEpoch;
  const int64_t era = (days >= 0 ? days : days - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const int64_t day_of_era = days - era * kDaysPer400Years;  // 0-146096
  // Taking out one day every 1460 (the leap days), putting one back every
  // 36524 (the century years without one) and taking out the era's last day
  // leaves 365 days to every year of the era.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;  // 0 = March .. 11 = February
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace quorvane
