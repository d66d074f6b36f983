// The calendar (rtl/calendar.h) against std::chrono's for every day chrono
// knows, and CalendarFromDateTime for every day from 0001-01-01 to
// 9999-12-31, at three times of day each.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "clock/local_clock.h"
#include "rtl/calendar.h"

namespace quorvane::testing {
namespace {

constexpr int64_t kMillisecondsPerDay = 86'400'000;
constexpr int64_t kDayOfDateTimeZero = 693'594;  // 1899-12-30, with 0001-01-01 as day 1
constexpr int64_t kDayOfUnixEpoch = 719'163;     // 1970-01-01, std::chrono's day 0
constexpr int64_t kLastDay = 3'652'059;          // 9999-12-31

// The value for day `n` at `t` ms after midnight. Before 1899-12-30 the days
// count backward while the fraction keeps its sign with them.
TDateTime ValueOf(int64_t n, int64_t t) {
  double fraction = static_cast<double>(t) / kMillisecondsPerDay;
  if (n >= kDayOfDateTimeZero) return static_cast<double>(n - kDayOfDateTimeZero) + fraction;
  return -(static_cast<double>(kDayOfDateTimeZero - n) + fraction);
}

// Both directions, from -32767-01-01 to 32767-12-31, so the eras before
// year 0 count too.
TEST(Calendar, DaysAndDatesAgreeWithChronoOnEveryDay) {
  using std::chrono::year;
  const std::chrono::sys_days first = year{-32'767} / 1 / 1;
  const std::chrono::sys_days last = year{32'767} / 12 / 31;
  int64_t wrong = 0;
  for (int64_t n = first.time_since_epoch().count(); n <= last.time_since_epoch().count(); ++n) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{n}}};
    const CivilDate expected{static_cast<int>(date.year()),
                             static_cast<int>(static_cast<unsigned>(date.month())),
                             static_cast<int>(static_cast<unsigned>(date.day()))};
    const CivilDate actual = CivilFromDays(n);
    const int64_t back = DaysFromCivil(expected.year, expected.month, expected.day);
    if ((!(actual == expected) || back != n) && ++wrong <= 10) {
      ADD_FAILURE() << "day " << n << ": CivilFromDays gives " << actual.year << "-" << actual.month
                    << "-" << actual.day << ", want " << expected.year << "-" << expected.month
                    << "-" << expected.day << "; DaysFromCivil gives " << back;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Calendar, LeapYearsAndMonthLengthsAgreeWithChrono) {
  for (int y = -32'767; y <= 32'767; ++y) {
    const std::chrono::year year{y};
    ASSERT_EQ(IsLeapYear(y), year.is_leap()) << y;
    for (unsigned m = 1; m <= 12; ++m) {
      const std::chrono::year_month_day_last last{
          year, std::chrono::month_day_last{std::chrono::month{m}}};
      ASSERT_EQ(DaysInMonth(y, static_cast<int>(m)),
                static_cast<int>(static_cast<unsigned>(last.day())))
          << y << "-" << m;
    }
  }
  EXPECT_EQ(DaysInMonth(2024, 0), 0);
  EXPECT_EQ(DaysInMonth(2024, 13), 0);
}

TEST(CalendarFromDateTime, AgreesWithChronoOnEveryDayOfYears1To9999) {
  int64_t wrong = 0;
  for (int64_t n = 1; n <= kLastDay; ++n) {
    std::chrono::sys_days day{std::chrono::days{n - kDayOfUnixEpoch}};
    std::chrono::year_month_day date{day};
    SystemTime expected;
    expected.wYear = static_cast<uint16_t>(static_cast<int>(date.year()));
    expected.wMonth = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
    expected.wDay = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
    expected.wDayOfWeek = static_cast<uint16_t>(std::chrono::weekday{day}.c_encoding());

    // Midnight, the last millisecond, and one spread over the day by a
    // multiplicative hash so that every field takes many values.
    const int64_t times[] = {
        0, kMillisecondsPerDay - 1,
        static_cast<int64_t>((static_cast<uint64_t>(n) * 2'654'435'761u) % kMillisecondsPerDay)};
    for (int64_t t : times) {
      expected.wHour = static_cast<uint16_t>(t / 3'600'000);
      expected.wMinute = static_cast<uint16_t>(t / 60'000 % 60);
      expected.wSecond = static_cast<uint16_t>(t / 1000 % 60);
      expected.wMilliseconds = static_cast<uint16_t>(t % 1000);
      SystemTime actual = CalendarFromDateTime(ValueOf(n, t));
      if (!(actual == expected) && ++wrong <= 10) {
        ADD_FAILURE() << "day " << n << " at " << t << " ms: got " << actual.wYear << "-"
                      << actual.wMonth << "-" << actual.wDay << " dow " << actual.wDayOfWeek << " "
                      << actual.wHour << ":" << actual.wMinute << ":" << actual.wSecond << "."
                      << actual.wMilliseconds << ", want " << expected.wYear << "-"
                      << expected.wMonth << "-" << expected.wDay << " dow " << expected.wDayOfWeek;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quorvane::testing
