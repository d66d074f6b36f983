// The clock services over the recording fake: arithmetic, fallbacks, and what
// reaches the clock: the fields, the privilege's state at the call and after
// it, every token closed.
#include "clock/local_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_clock_platform.h"
#include "netbase/exceptions.h"
#include "support/expect_raises.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::Contains;
using ::testing::Ge;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::ValuesIn;

// --- UtcOffsetDays -----------------------------------------------------------

struct OffsetRow {
  const char* name;
  uint32_t result;
  TimeZoneInformation zone;
  int32_t expected_minutes;
};

class UtcOffsetDaysTest : public ::testing::TestWithParam<OffsetRow> {};

TEST_P(UtcOffsetDaysTest, PicksTheBiasTheZoneResultNames) {
  const OffsetRow& row = GetParam();
  FakeClockPlatform platform;
  platform.time_zone_result = row.result;
  platform.time_zone = row.zone;
  EXPECT_EQ(UtcOffsetDays(platform), row.expected_minutes / 1440.0);
}

const OffsetRow kOffsetRows[] = {
    {"UnknownIgnoresBothExtraBiases", kTimeZoneIdUnknown, {300, 45, -60}, 300},
    {"StandardEastOfGreenwich", kTimeZoneIdStandard, {-60, 0, -60}, -60},
    {"StandardAddsStandardBias", kTimeZoneIdStandard, {300, 15, -60}, 315},
    {"DaylightAddsDaylightBias", kTimeZoneIdDaylight, {-60, 0, -60}, -120},
    {"DaylightFromUtc", kTimeZoneIdDaylight, {0, 0, -60}, -60},
    {"HalfHourDaylight", kTimeZoneIdDaylight, {-630, 0, -30}, -660},
    // 32-bit sums, as the platform makes them: they wrap, they do not trap.
    {"SumWrapsAt32Bits", kTimeZoneIdStandard, {INT32_MAX, 0, 0}, INT32_MAX},
    {"SumOverflowWraps", kTimeZoneIdDaylight, {INT32_MAX, 0, 1}, INT32_MIN},
};
INSTANTIATE_TEST_SUITE_P(Zones, UtcOffsetDaysTest, ValuesIn(kOffsetRows), RowName<OffsetRow>);

TEST(UtcOffsetDays, AsksThePlatformOnEveryCall) {
  FakeClockPlatform platform;
  platform.time_zone_result = kTimeZoneIdStandard;
  platform.time_zone = {-60, 0, -60};
  EXPECT_EQ(UtcOffsetDays(platform), -60 / 1440.0);
  platform.time_zone_result = kTimeZoneIdDaylight;
  EXPECT_EQ(UtcOffsetDays(platform), -120 / 1440.0);
}

struct FailureRow {
  const char* name;
  uint32_t result;
  std::string system_text;
  std::string expected_message;
};

class UtcOffsetDaysFailureTest : public ::testing::TestWithParam<FailureRow> {};

TEST_P(UtcOffsetDaysFailureTest, RaisesEIdExceptionWithTheSystemText) {
  const FailureRow& row = GetParam();
  FakeClockPlatform platform;
  platform.time_zone_result = row.result;
  platform.last_error = 1314;
  platform.message_text = row.system_text;
  EXPECT_EQ(ExpectRaises<EIdException>([&] { UtcOffsetDays(platform); }, row.expected_message),
            "EIdException");
  // The code is read right after the failed call, before any other call of
  // the platform's can replace it, and it is the one formatted.
  ASSERT_THAT(platform.calls, SizeIs(Ge(2u)));
  EXPECT_EQ(platform.calls[1], "GetLastError");
  EXPECT_EQ(platform.last_format_code, 1314u);
}

const FailureRow kFailureRows[] = {
    {"Invalid", kTimeZoneIdInvalid, "A required privilege is not held by the client.\r\n",
     "A required privilege is not held by the client"},
    {"AnyOtherResult", 3, "Access is denied.", "Access is denied"},
    {"TrailingBlanksDotsAndControls", kTimeZoneIdInvalid, "Bad. .\t\r\n\x7f. ", "Bad"},
    {"InnerDotsKept", kTimeZoneIdInvalid, "v1.2 failed.\n", "v1.2 failed"},
    {"NoSystemText", kTimeZoneIdInvalid, "", ""},
    {"OnlyDotsAndBlanks", kTimeZoneIdInvalid, ". .\r\n", ""},
    // The buffer holds 256 characters, the last one the terminating NUL.
    {"LongTextCutAtTheBuffer", kTimeZoneIdInvalid, std::string(300, 'x'), std::string(255, 'x')},
};
INSTANTIATE_TEST_SUITE_P(Results, UtcOffsetDaysFailureTest, ValuesIn(kFailureRows),
                         RowName<FailureRow>);

// --- MillisecondTicks --------------------------------------------------------

struct TicksRow {
  const char* name;
  int64_t frequency;
  int64_t count;
  uint32_t expected;
};

class MillisecondTicksTest : public ::testing::TestWithParam<TicksRow> {};

TEST_P(MillisecondTicksTest, ScalesTheCounterToWholeMilliseconds) {
  const TicksRow& row = GetParam();
  FakeClockPlatform platform;
  platform.frequency = row.frequency;
  platform.counter = row.count;
  platform.tick_count = 777;
  EXPECT_EQ(MillisecondTicks(platform), row.expected);
}

constexpr int64_t k2To32 = int64_t{1} << 32;
const TicksRow kTicksRows[] = {
    {"TenMegahertz", 10'000'000, 25'000'000, 2500},
    {"TruncatedNotRounded", 10'000'000, 25'000'000 - 1, 2499},
    {"KeepsTheLow32Bits", 1000, k2To32 + 5, 5},
    {"NanosecondCounterPastTheWrap", 1'000'000'000, (k2To32 + 5) * 1'000'000, 5},
    {"JustBelowTheWrap", 1000, k2To32 - 1, UINT32_MAX},
    {"ZeroCount", 3'579'545, 0, 0},
    // A success with frequency 0 has no meaningful answer; it must not be
    // undefined behaviour (the sanitizer build traps on that).
    {"ZeroFrequency", 0, 12345, 0},
};
INSTANTIATE_TEST_SUITE_P(Counters, MillisecondTicksTest, ValuesIn(kTicksRows), RowName<TicksRow>);

// The counter would give 99000 ms; a failed frequency or counter gives the
// tick count instead.
TEST(MillisecondTicks, AFailedFrequencyOrCounterGivesTheTickCount) {
  for (bool frequency_fails : {true, false}) {
    FakeClockPlatform platform;
    platform.frequency_ok = !frequency_fails;
    platform.counter_ok = frequency_fails;
    platform.counter = 99'000;
    platform.tick_count = 4'000'000'123u;
    EXPECT_EQ(MillisecondTicks(platform), 4'000'000'123u) << "frequency fails: " << frequency_fails;
  }
}

TEST(MillisecondTicks, AsksForTheFrequencyOnEveryCall) {
  FakeClockPlatform platform;
  platform.frequency = 1000;
  platform.counter_script = {1000, 3000};
  uint32_t first = MillisecondTicks(platform);
  platform.frequency = 2000;  // a changed frequency shows in the next reading
  uint32_t second = MillisecondTicks(platform);
  EXPECT_EQ(first, 1000u);
  EXPECT_EQ(second, 1500u);
}

// --- TicksBetween ------------------------------------------------------------

struct BetweenRow {
  const char* name;
  uint32_t earlier;
  uint32_t later;
  uint32_t expected;
};

class TicksBetweenTest : public ::testing::TestWithParam<BetweenRow> {};

TEST_P(TicksBetweenTest, AllowsForOneWrap) {
  const BetweenRow& row = GetParam();
  EXPECT_EQ(TicksBetween(row.earlier, row.later), row.expected);
}

const BetweenRow kBetweenRows[] = {
    {"Equal", 5, 5, 0},
    {"Forward", 10, 25, 15},
    // Across the wrap the result is one less than the modular difference.
    {"AcrossTheWrap", UINT32_MAX - 15, 16, 31},
    {"OneBack", 1, 0, UINT32_MAX - 1},
    {"WholeRange", 0, UINT32_MAX, UINT32_MAX},
    {"FromTheLastTick", UINT32_MAX, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Readings, TicksBetweenTest, ValuesIn(kBetweenRows), RowName<BetweenRow>);

// --- CalendarFromDateTime ----------------------------------------------------

struct CalendarRow {
  const char* name;
  TDateTime value;
  SystemTime expected;  // year, month, day of week, day, hour, minute, second, ms
};

class CalendarFromDateTimeTest : public ::testing::TestWithParam<CalendarRow> {};

::testing::AssertionResult SameRecord(const SystemTime& actual, const SystemTime& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  auto text = [](const SystemTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u (dow %u) %02u:%02u:%02u.%03u", t.wYear,
                  t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return std::string(buffer);
  };
  return ::testing::AssertionFailure() << "got " << text(actual) << ", want " << text(expected);
}

TEST_P(CalendarFromDateTimeTest, GivesTheWallClockFields) {
  const CalendarRow& row = GetParam();
  EXPECT_TRUE(SameRecord(CalendarFromDateTime(row.value), row.expected));
}

const CalendarRow kCalendarRows[] = {
    {"Zero", 0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
    {"FirstOf1900", 2.0, {1900, 1, 1, 1, 0, 0, 0, 0}},
    {"Last1900February", 60.0, {1900, 2, 3, 28, 0, 0, 0, 0}},
    {"No1900LeapDay", 61.0, {1900, 3, 4, 1, 0, 0, 0, 0}},
    {"Millennium", 36526.0, {2000, 1, 6, 1, 0, 0, 0, 0}},
    {"LeapDay2000", 36585.0, {2000, 2, 2, 29, 0, 0, 0, 0}},
    {"Noon", 0.5, {1899, 12, 6, 30, 12, 0, 0, 0}},
    {"RoundsUpIntoTheNextDay", 2 + 86399999.6 / 86400000, {1900, 1, 2, 2, 0, 0, 0, 0}},
    {"LastSecondOf32BitCount", 2 + 4294967295.0 / 86400, {2036, 2, 4, 7, 6, 28, 15, 0}},
    // 1/2048 day is 42187.5 ms and 3/2048 day 126562.5 ms, both exact in
    // binary: ties go to the even millisecond, one up and one down.
    {"TieRoundsUpToEven", 1.0 / 2048, {1899, 12, 6, 30, 0, 0, 42, 188}},
    {"TieRoundsDownToEven", 3.0 / 2048, {1899, 12, 6, 30, 0, 2, 6, 562}},
    {"NegativeTieToEven", -1.0 / 2048, {1899, 12, 6, 30, 0, 0, 42, 188}},
    {"NegativeCountsBack", -1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
    {"JustBeforeZero", -0.25, {1899, 12, 6, 30, 6, 0, 0, 0}},
    {"FirstDay", -693593.0, {1, 1, 1, 1, 0, 0, 0, 0}},
    {"LastDay", 2958465.0, {9999, 12, 5, 31, 0, 0, 0, 0}},
    {"LastMillisecond", 2958465.0 + 86399999.0 / 86400000, {9999, 12, 5, 31, 23, 59, 59, 999}},
    {"DayNumberZero", -693594.0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"DayNumberZeroKeepsTheTime", -693594.5, {0, 0, 0, 0, 12, 0, 0, 0}},
    {"Leap400", 146097.0 - 693593.0 - 1, {400, 12, 0, 31, 0, 0, 0, 0}},
    // Rounded once from the exact product. The double product of these is
    // itself rounded first, onto the other side of the half millisecond (or
    // onto a tie): 1.49990... ms, 473.50006... ms, 679.49998... ms.
    {"ExactProductBelowTheTie", 45000.00000001736, {2023, 3, 3, 15, 0, 0, 0, 1}},
    {"ExactProductAboveTheHalf", 46000.03767907986, {2025, 12, 2, 9, 0, 54, 15, 473}},
    {"ExactProductBelowTheHalf", 45000.502033327546, {2023, 3, 3, 15, 12, 2, 55, 679}},
    {"NegativeExactProduct", -45000.502033327546, {1776, 10, 2, 15, 12, 2, 55, 679}},
    // The record's year holds no later year than 9999: after it, all zero
    // rather than a year wrapped at 16 bits (67562 would read as 2026).
    {"FirstDayAfter9999", 2958466.0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"RoundsIntoYear10000", 2958465.0 + 86399999.6 / 86400000, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"Year67562", 23982736.5, {0, 0, 0, 0, 0, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Values, CalendarFromDateTimeTest, ValuesIn(kCalendarRows),
                         RowName<CalendarRow>);

// A value a whole second in exact arithmetic that floating point puts a few
// microseconds short: for every second of one day, built the way the time
// client builds it (count of seconds / 86400 plus whole days).
TEST(CalendarFromDateTime, WholeSecondsComeOutWithZeroMilliseconds) {
  int wrong = 0;
  for (uint32_t second = 0; second < 86400; ++second) {
    TDateTime value = 45000.0 + static_cast<double>(second) / 86400.0;
    SystemTime t = CalendarFromDateTime(value);
    uint32_t got = t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
    if ((t.wMilliseconds != 0 || got != second) && ++wrong <= 5) {
      ADD_FAILURE() << "second " << second << " came out as " << got << "." << t.wMilliseconds;
    }
  }
  // The property is not vacuous: many of these values are below the second.
  // fma rounds once, so its sign is the sign of the exact difference.
  int short_of_the_second = 0;
  for (uint32_t second = 0; second < 86400; ++second) {
    double value = 45000.0 + static_cast<double>(second) / 86400.0;
    if (std::fma(value, 86400.0, -(45000.0 * 86400.0 + second)) < 0) ++short_of_the_second;
  }
  EXPECT_GT(short_of_the_second, 1000);
  EXPECT_EQ(wrong, 0);
}

// --- SetLocalClock -----------------------------------------------------------

// 2024-02-29 13:14:15, a Thursday.
constexpr TDateTime kLocalTime = 45351.0 + (13 * 3600 + 14 * 60 + 15) / 86400.0;
constexpr SystemTime kLocalRecord{2024, 2, 4, 29, 13, 14, 15, 0};

struct SetClockRow {
  const char* name;
  void (*setup)(FakeClockPlatform&);
  bool expected_result;
  bool clock_asked;
  bool privileged_at_the_call;
  int adjustments;                 // of the privilege: enabled, then put back
  bool privilege_left_on = false;  // only when putting it back failed
};

class SetLocalClockTest : public ::testing::TestWithParam<SetClockRow> {};

TEST_P(SetLocalClockTest, AsksTheClockWithThePrivilegeAndPutsItBack) {
  const SetClockRow& row = GetParam();
  FakeClockPlatform platform;
  row.setup(platform);
  EXPECT_EQ(SetLocalClock(platform, kLocalTime).set, row.expected_result);
  ASSERT_THAT(platform.set_times, SizeIs(row.clock_asked ? 1 : 0));
  if (row.clock_asked) {
    EXPECT_TRUE(SameRecord(platform.set_times[0], kLocalRecord));
    EXPECT_THAT(platform.calls, Contains(row.privileged_at_the_call ? "SetLocalTime(privileged)"
                                                                    : "SetLocalTime"));
  }
  EXPECT_THAT(platform.adjusted_to, SizeIs(row.adjustments));
  // Whatever happened, every token is closed and the privilege is off again.
  EXPECT_EQ(platform.open_tokens, 0);
  EXPECT_EQ(platform.privilege_enabled, row.privilege_left_on);
}

const SetClockRow kSetClockRows[] = {
    {"NtSetsTheClockWithThePrivilegeHeld", [](FakeClockPlatform&) {}, true, true, true, 2},
    {"NtClockCallFailsButPrivilegeIsPutBack",
     [](FakeClockPlatform& p) { p.set_local_time_ok = false; }, false, true, true, 2},
    // The two results the clock call's own result outweighs.
    {"NtFailedLookupStillAsksTheClock", [](FakeClockPlatform& p) { p.lookup_ok = false; }, true,
     true, true, 2},
    {"NtFailedRestoreLeavesThePrivilegeOnAndTheResultTrue",
     [](FakeClockPlatform& p) { p.restore_ok = false; }, true, true, true, 2, true},
    {"NtTokenCannotBeOpened", [](FakeClockPlatform& p) { p.open_token_ok = false; }, false, false,
     false, 0},
    {"NtAdjustmentFailsClockUntouched", [](FakeClockPlatform& p) { p.adjust_ok = false; }, false,
     false, false, 1},
    // A clock call that takes no privilege (Windows' 9x family, or a
    // system whose version cannot be read) is asked at once.
    {"NoPrivilegeSetsAtOnce", [](FakeClockPlatform& p) { p.takes_privilege = false; }, true, true,
     false, 0},
    {"NoPrivilegeReportsTheClockCallsFailure",
     [](FakeClockPlatform& p) {
       p.takes_privilege = false;
       p.set_local_time_ok = false;
     },
     false, true, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Paths, SetLocalClockTest, ValuesIn(kSetClockRows), RowName<SetClockRow>);

// Windows' AdjustTokenPrivileges sets ERROR_SUCCESS when it puts the state
// back (the fake does too): the result carries the refused clock call's
// code, 1314 (ERROR_PRIVILEGE_NOT_HELD), and its words if it gave any; a
// failed token call's code when the clock was never asked.
TEST(SetLocalClock, ARefusedClockCallGivesItsOwnCodeAndWords) {
  FakeClockPlatform platform;
  platform.set_local_time_ok = false;
  platform.set_local_time_error = 1314;
  EXPECT_EQ(SetLocalClock(platform, kLocalTime), ClockCallResult::Refused(1314));
  platform.set_local_time_error = 1;  // EPERM, in the time service's words
  platform.set_local_time_reason = "SetTime of org.freedesktop.timedate1: Permission denied";
  EXPECT_EQ(SetLocalClock(platform, kLocalTime),
            ClockCallResult::Refused(1, "SetTime of org.freedesktop.timedate1: Permission denied"));
  platform.open_token_ok = false;
  platform.last_error = 5;  // ERROR_ACCESS_DENIED, from OpenProcessToken
  EXPECT_EQ(SetLocalClock(platform, kLocalTime), ClockCallResult::Refused(5));
}

TEST(SetLocalClock, EnablesThePrivilegeAndPutsBackWhatWasReported) {
  FakeClockPlatform platform;
  platform.privilege_luid = {0x1234, 7};
  // The platform says the privilege was already on: putting back that state
  // leaves it on, rather than switching it off behind the process's back.
  platform.reported_previous = {1, {0x1234, 7}, kSePrivilegeEnabled};
  EXPECT_TRUE(SetLocalClock(platform, kLocalTime).set);
  ASSERT_EQ(platform.adjusted_to.size(), 2u);
  EXPECT_EQ(platform.adjusted_to[0], (TokenPrivileges{1, {0x1234, 7}, kSePrivilegeEnabled}));
  EXPECT_EQ(platform.adjusted_to[1], platform.reported_previous);
  EXPECT_TRUE(platform.privilege_enabled);
  EXPECT_EQ(platform.open_tokens, 0);
}

TEST(SetLocalClock, ChecksNothingAboutTheValue) {
  FakeClockPlatform platform;
  platform.takes_privilege = false;
  EXPECT_TRUE(SetLocalClock(platform, -693594.0).set);
  ASSERT_EQ(platform.set_times.size(), 1u);
  EXPECT_TRUE(SameRecord(platform.set_times[0], SystemTime{}));
}

// --- LowerClockPrivilege -----------------------------------------------------

struct LowerRow {
  const char* name;
  void (*setup)(FakeClockPlatform&);
  bool expected_result;
  int adjustments;  // of the privilege: asked to disable it
};

class LowerClockPrivilegeTest : public ::testing::TestWithParam<LowerRow> {};

TEST_P(LowerClockPrivilegeTest, DisablesThePrivilegeAndClosesTheToken) {
  const LowerRow& row = GetParam();
  FakeClockPlatform platform;
  platform.privilege_luid = {0x1234, 7};
  platform.privilege_enabled = true;  // as a task's token brings it
  row.setup(platform);
  EXPECT_EQ(LowerClockPrivilege(platform), row.expected_result);
  EXPECT_EQ(platform.open_tokens, 0);
  // Asked to disable exactly that privilege, and nothing is put back.
  ASSERT_THAT(platform.adjusted_to, SizeIs(row.adjustments));
  for (const TokenPrivileges& adjusted : platform.adjusted_to) {
    EXPECT_EQ(adjusted, (TokenPrivileges{1, {0x1234, 7}, 0}));
  }
  EXPECT_EQ(platform.privilege_enabled, !row.expected_result);
  EXPECT_THAT(platform.set_times, IsEmpty());
}

const LowerRow kLowerRows[] = {
    {"NtDisablesIt", [](FakeClockPlatform&) {}, true, 1},
    {"NtTokenCannotBeOpened", [](FakeClockPlatform& p) { p.open_token_ok = false; }, false, 0},
    // Without the privilege's identifier nothing can be disabled.
    {"NtPrivilegeUnknown", [](FakeClockPlatform& p) { p.lookup_ok = false; }, false, 0},
    {"NtAdjustmentRefused", [](FakeClockPlatform& p) { p.adjust_ok = false; }, false, 1},
    {"NoPrivilegeToLower",
     [](FakeClockPlatform& p) {
       p.takes_privilege = false;
       p.privilege_enabled = false;
     },
     true, 0},
};
INSTANTIATE_TEST_SUITE_P(Paths, LowerClockPrivilegeTest, ValuesIn(kLowerRows), RowName<LowerRow>);

// --- UnixSecondsNow ----------------------------------------------------------

struct NowRow {
  const char* name;
  uint64_t file_time;
  int64_t expected;
};

class UnixSecondsNowTest : public ::testing::TestWithParam<NowRow> {};

TEST_P(UnixSecondsNowTest, CountsWholeSecondsFrom1970) {
  FakeClockPlatform platform;
  platform.system_file_time = GetParam().file_time;
  EXPECT_EQ(UnixSecondsNow(platform), GetParam().expected);
}

// FILETIME counts 100 ns from 1601-01-01; 1970 is 116444736000000000 of them.
const NowRow kNowRows[] = {
    {"Epoch", 116'444'736'000'000'000, 0},
    {"JustBeforeTheNextSecond", 116'444'736'009'999'999, 0},
    {"NewYear2024", 116'444'736'000'000'000 + 17'040'672'000'000'000, 1'704'067'200},
    // Before 1970 a part second still rounds down, to the earlier second.
    {"PartSecondBefore1970", 116'444'735'995'000'000, -1},
    {"WholeSecondBefore1970", 116'444'735'990'000'000, -1},
    {"Year1601", 0, -11'644'473'600},
};
INSTANTIATE_TEST_SUITE_P(Readings, UnixSecondsNowTest, ValuesIn(kNowRows), RowName<NowRow>);

}  // namespace
}  // namespace quorvane::testing
