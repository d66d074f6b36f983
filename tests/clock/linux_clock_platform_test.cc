// The Linux backend: the zone record under real zones, errno texts, and the
// clock call itself, which runs only in a child that cannot set the clock.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>

#include "clock/local_clock.h"
#include "platform/clock_platform.h"
#include "platform/posix/zone_record.h"
#include "support/capabilities.h"
#include "support/forked_child.h"
#include "support/seccomp_filter.h"
#include "support/table_rows.h"
#include "support/time_zone.h"

namespace quorvane::testing {
namespace {

using ::testing::TestParamInfo;
using ::testing::ValuesIn;

std::time_t UtcInstant(int year, int month, int day) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = 12;
  return timegm(&fields);
}

// Minutes to add to local time for UTC at `instant`, straight from the C library.
int32_t LibcBiasAt(std::time_t instant) {
  std::tm local;
  localtime_r(&instant, &local);
  return static_cast<int32_t>(-(local.tm_gmtoff / 60));
}

struct ZoneRow {
  const char* name;
  const char* zone;
  int year, month, day;
  uint32_t expected_result;
  int32_t expected_bias;           // the standard-time bias
  int32_t expected_daylight_bias;  // what daylight time adds; 0 without daylight time
  int32_t expected_total;          // UTC = local + total, at the instant
};

class ZoneRecordTest : public ::testing::TestWithParam<ZoneRow> {};

TEST_P(ZoneRecordTest, HasTheActiveBiasOfTheInstant) {
  const ZoneRow& row = GetParam();
  ScopedTimeZone zone(row.zone);
  std::time_t instant = UtcInstant(row.year, row.month, row.day);
  // The same record whatever the process converted before: here an instant
  // long after the zone's last change, which leaves the C library's
  // `daylight` as that rule has it.
  TimeZoneInformation before_any;
  uint32_t result_before_any = ZoneRecordAt(instant, &before_any);
  std::time_t later = UtcInstant(2100, 1, 1);
  std::tm ignored;
  localtime_r(&later, &ignored);
  TimeZoneInformation info;
  uint32_t result = ZoneRecordAt(instant, &info);
  EXPECT_EQ(result_before_any, result);
  EXPECT_EQ(before_any.Bias, info.Bias);
  EXPECT_EQ(before_any.DaylightBias, info.DaylightBias);
  ASSERT_EQ(result, row.expected_result);
  int32_t active = result == kTimeZoneIdStandard   ? info.StandardBias
                   : result == kTimeZoneIdDaylight ? info.DaylightBias
                                                   : 0;
  EXPECT_EQ(info.Bias + active, LibcBiasAt(instant));
  EXPECT_EQ(info.Bias + active, row.expected_total);
  EXPECT_EQ(info.Bias, row.expected_bias);
  if (result != kTimeZoneIdUnknown) {
    EXPECT_EQ(info.StandardBias, 0);
    EXPECT_EQ(info.DaylightBias, row.expected_daylight_bias);
  }
}

const ZoneRow kZoneRows[] = {
    {"Utc", "UTC", 2026, 1, 15, kTimeZoneIdUnknown, 0, 0, 0},
    {"NewYorkWinter", "America/New_York", 2026, 1, 15, kTimeZoneIdStandard, 300, -60, 300},
    {"NewYorkSummer", "America/New_York", 2026, 7, 15, kTimeZoneIdDaylight, 300, -60, 240},
    {"BerlinWinter", "Europe/Berlin", 2026, 1, 15, kTimeZoneIdStandard, -60, -60, -60},
    {"BerlinSummer", "Europe/Berlin", 2026, 7, 15, kTimeZoneIdDaylight, -60, -60, -120},
    {"Kolkata", "Asia/Kolkata", 2026, 7, 15, kTimeZoneIdUnknown, -330, 0, -330},
    // Half an hour of daylight time, in the southern summer.
    {"LordHoweSummer", "Australia/Lord_Howe", 2026, 1, 15, kTimeZoneIdDaylight, -630, -30, -660},
    {"LordHoweWinter", "Australia/Lord_Howe", 2026, 7, 15, kTimeZoneIdStandard, -630, -30, -630},
    // Daylight time ended there in 2019: a year without it is "unknown".
    {"SaoPauloBefore2019", "America/Sao_Paulo", 2018, 1, 15, kTimeZoneIdDaylight, 180, -60, 120},
    {"SaoPauloNow", "America/Sao_Paulo", 2026, 1, 15, kTimeZoneIdUnknown, 180, 0, 180},
    {"SaoPauloWinter2018", "America/Sao_Paulo", 2018, 7, 15, kTimeZoneIdStandard, 180, -60, 180},
    // Daylight time ended for good on 2022-10-30: the rest of 2022 is still
    // standard time in a year with daylight time.
    {"MexicoCityAfterItsLastChange", "America/Mexico_City", 2022, 12, 10, kTimeZoneIdStandard, 360,
     -60, 360},
    {"FixedOffsetZone", "Etc/GMT+5", 2026, 7, 15, kTimeZoneIdUnknown, 300, 0, 300},
};
INSTANTIATE_TEST_SUITE_P(Zones, ZoneRecordTest, ValuesIn(kZoneRows), RowName<ZoneRow>);

class UtcOffsetNowTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UtcOffsetNowTest, IsMinusTheCLibrarysCurrentOffset) {
  ScopedTimeZone zone(GetParam());
  double offset = UtcOffsetDays(SystemClockPlatform());
  EXPECT_EQ(offset, LibcBiasAt(std::time(nullptr)) / 1440.0);
}

INSTANTIATE_TEST_SUITE_P(Zones, UtcOffsetNowTest,
                         ::testing::Values("UTC", "America/New_York", "Europe/Berlin",
                                           "Asia/Kolkata", "Australia/Lord_Howe"),
                         [](const TestParamInfo<const char*>& row) {
                           std::string name;
                           for (const char* c = row.param; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// The zone is read afresh on every call: TZ changed in between, with no
// tzset of the caller's, is followed.
TEST(LinuxClockPlatform, ZoneRecordFollowsTzChangedBetweenCalls) {
  ScopedTimeZone zone("UTC");
  struct Step {
    const char* zone;
    int32_t minutes;
  };
  for (const Step& step : {Step{"Asia/Kolkata", -330}, Step{"Etc/GMT+5", 300}, Step{"UTC", 0}}) {
    zone.PutInTz(step.zone);
    EXPECT_EQ(UtcOffsetDays(SystemClockPlatform()), step.minutes / 1440.0) << step.zone;
  }
}

// --- the instant that local fields stand for ---------------------------------

struct UtcFields {
  int year, month, day, hour, minute, second;
};

std::time_t Utc(const UtcFields& f) {
  std::tm fields{};
  fields.tm_year = f.year - 1900;
  fields.tm_mon = f.month - 1;
  fields.tm_mday = f.day;
  fields.tm_hour = f.hour;
  fields.tm_min = f.minute;
  fields.tm_sec = f.second;
  return timegm(&fields);
}

struct InstantRow {
  const char* name;
  const char* zone;
  UtcFields now;       // the machine's clock at the call, UTC
  SystemTime fields;   // local: year, month, day of week, day, hour, minute, second, ms
  UtcFields expected;  // the instant handed to the clock, UTC; the ms are the fields'
};

class LocalFieldsInstantTest : public ::testing::TestWithParam<InstantRow> {};

// The offset in force at the call, never the one the zone's rules give for
// the fields' own date: whenever the two differ (the repeated hour, the
// skipped hour, a clock on the other side of a change, a zone whose rules
// changed) it is the offset of now that turns the server's UTC into these
// fields, so only it turns them back.
TEST_P(LocalFieldsInstantTest, TakesTheOffsetInForceNow) {
  const InstantRow& row = GetParam();
  ScopedTimeZone zone(row.zone);
  timespec instant{-1, -1};
  ASSERT_TRUE(UtcInstantOfLocalFields(row.fields, Utc(row.now), &instant)) << std::strerror(errno);
  EXPECT_EQ(instant.tv_sec, Utc(row.expected));
  EXPECT_EQ(instant.tv_nsec, row.fields.wMilliseconds * 1'000'000L);
}

const InstantRow kInstantRows[] = {
    {"Utc",
     "UTC",
     {2026, 7, 1, 12, 0, 0},
     {2026, 1, 0, 15, 8, 30, 15, 250},
     {2026, 1, 15, 8, 30, 15}},
    {"UtcLeapDayLastMillisecond",
     "UTC",
     {2026, 7, 1, 12, 0, 0},
     {2028, 2, 0, 29, 23, 59, 59, 999},
     {2028, 2, 29, 23, 59, 59}},
    {"UtcFirstAcceptedYear",
     "UTC",
     {2026, 7, 1, 12, 0, 0},
     {1601, 1, 0, 1, 0, 0, 0, 0},
     {1601, 1, 1, 0, 0, 0}},
    {"UtcLastAcceptedYear",
     "UTC",
     {2026, 7, 1, 12, 0, 0},
     {30827, 12, 0, 31, 23, 59, 59, 999},
     {30827, 12, 31, 23, 59, 59}},
    {"NewYorkSummerFieldsWhileWinter",
     "America/New_York",
     {2026, 1, 15, 12, 0, 0},
     {2026, 7, 0, 15, 12, 0, 0, 0},
     {2026, 7, 15, 17, 0, 0}},
    {"NewYorkWinterFieldsWhileSummer",
     "America/New_York",
     {2026, 7, 15, 12, 0, 0},
     {2026, 1, 0, 15, 12, 0, 0, 0},
     {2026, 1, 15, 16, 0, 0}},
    // Daylight time ends 2026-11-01 at 06:00 UTC: 01:00-02:00 comes twice.
    {"NewYorkRepeatedHourFirstPass",
     "America/New_York",
     {2026, 11, 1, 5, 45, 0},
     {2026, 11, 0, 1, 1, 30, 0, 500},
     {2026, 11, 1, 5, 30, 0}},
    {"NewYorkRepeatedHourSecondPass",
     "America/New_York",
     {2026, 11, 1, 6, 45, 0},
     {2026, 11, 0, 1, 1, 30, 0, 500},
     {2026, 11, 1, 6, 30, 0}},
    // It starts 2026-03-08 at 07:00 UTC: 02:00-03:00 never shows.
    {"NewYorkSkippedHourJustBeforeIt",
     "America/New_York",
     {2026, 3, 8, 6, 59, 59},
     {2026, 3, 0, 8, 2, 0, 0, 999},
     {2026, 3, 8, 7, 0, 0}},
    {"NewYorkBeforeTheSkippedHourJustAfterIt",
     "America/New_York",
     {2026, 3, 8, 7, 0, 1},
     {2026, 3, 0, 8, 1, 59, 59, 0},
     {2026, 3, 8, 5, 59, 59}},
    {"BerlinWinterFieldsWhileSummer",
     "Europe/Berlin",
     {2026, 7, 15, 12, 0, 0},
     {2026, 12, 0, 24, 18, 0, 0, 0},
     {2026, 12, 24, 16, 0, 0}},
    {"BerlinSummerFieldsWhileWinter",
     "Europe/Berlin",
     {2026, 1, 15, 12, 0, 0},
     {2026, 7, 0, 15, 12, 0, 0, 0},
     {2026, 7, 15, 11, 0, 0}},
    // Half an hour of daylight time; it ends 2026-04-04 at 15:00 UTC, when
    // 01:30-02:00 comes twice.
    {"LordHoweWinterFieldsWhileSummer",
     "Australia/Lord_Howe",
     {2026, 1, 15, 12, 0, 0},
     {2026, 7, 0, 15, 12, 0, 0, 0},
     {2026, 7, 15, 1, 0, 0}},
    {"LordHoweSummerFieldsWhileWinter",
     "Australia/Lord_Howe",
     {2026, 7, 15, 12, 0, 0},
     {2026, 1, 0, 15, 12, 0, 0, 0},
     {2026, 1, 15, 1, 30, 0}},
    {"LordHoweRepeatedHalfHourFirstPass",
     "Australia/Lord_Howe",
     {2026, 4, 4, 14, 40, 0},
     {2026, 4, 0, 5, 1, 45, 0, 0},
     {2026, 4, 4, 14, 45, 0}},
    {"LordHoweRepeatedHalfHourSecondPass",
     "Australia/Lord_Howe",
     {2026, 4, 4, 15, 10, 0},
     {2026, 4, 0, 5, 1, 45, 0, 0},
     {2026, 4, 4, 15, 15, 0}},
    // Daylight time ended there in 2019.
    {"SaoPauloFormerDaylightFieldsNow",
     "America/Sao_Paulo",
     {2026, 1, 15, 12, 0, 0},
     {2018, 1, 0, 15, 12, 0, 0, 0},
     {2018, 1, 15, 15, 0, 0}},
    {"SaoPauloFieldsNowWhileFormerDaylight",
     "America/Sao_Paulo",
     {2018, 1, 15, 12, 0, 0},
     {2026, 1, 0, 15, 12, 0, 0, 0},
     {2026, 1, 15, 14, 0, 0}},
    {"KolkataIntoThePreviousYear",
     "Asia/Kolkata",
     {2026, 7, 1, 12, 0, 0},
     {2026, 1, 0, 1, 3, 0, 0, 7},
     {2025, 12, 31, 21, 30, 0}},
};
INSTANTIATE_TEST_SUITE_P(Zones, LocalFieldsInstantTest, ValuesIn(kInstantRows),
                         RowName<InstantRow>);

TEST(LinuxClockPlatform, UnconvertibleInstantFailsWithItsErrno) {
  TimeZoneInformation info;
  errno = 0;
  EXPECT_EQ(ZoneRecordAt(INT64_MAX, &info), kTimeZoneIdInvalid);
  EXPECT_EQ(errno, EOVERFLOW);
}

TEST(LinuxClockPlatform, FormatsErrnoWithStrerror) {
  char text[256];
  uint32_t length = SystemClockPlatform().FormatMessageA(EPERM, text, sizeof text);
  EXPECT_EQ(std::string(text, length), "Operation not permitted");
  char small[5];
  EXPECT_EQ(SystemClockPlatform().FormatMessageA(EPERM, small, sizeof small), 4u);
  EXPECT_STREQ(small, "Oper");
}

TEST(LinuxClockPlatform, TickCountIsTheCounterInMilliseconds) {
  ClockPlatform& platform = SystemClockPlatform();
  uint32_t tick = platform.GetTickCount();
  uint32_t from_counter = MillisecondTicks(platform);
  // Read one after the other from the same monotonic clock.
  EXPECT_LE(TicksBetween(tick, from_counter), 1000u);
}

// --- the clock call, in a child without CAP_SYS_TIME -------------------------

constexpr int kChildStillPrivileged = 200;
constexpr int kChildClockWasSet = 201;
constexpr int kChildCheckFailed = 202;

// Runs `body` in a forked child that has given up CAP_SYS_TIME for good and
// has checked that it did; returns the code `body` returned there.
template <typename Body>
int InChildWithoutClockCapability(Body body) {
  return RunForked<int>([&] {
    DropClockCapabilityForGood();
    return ReadCapabilitySets().Holds(CAP_SYS_TIME) ? kChildStillPrivileged : body();
  });
}

// The exit code for a clock call: its error number when it failed.
int ClockCallOutcome(const ClockCallResult& call) {
  if (call.set) return kChildClockWasSet;
  // The code is the errno, and GetLastError says the same.
  if (SystemClockPlatform().GetLastError() != call.error) return kChildCheckFailed;
  return call.error < kChildStillPrivileged ? static_cast<int>(call.error) : kChildCheckFailed;
}

// The clock services over the real token calls: the clock call is made, and
// refused.
TEST(LinuxSetLocalTime, SetLocalClockWithoutTheCapabilityFailsWithEperm) {
  // An hour ahead, in local time: UTC now + 1 h, less the zone offset.
  double utc_days = static_cast<double>(std::time(nullptr) + 3600) / 86400.0 + 25569.0;
  auto outcome = InChildWithoutClockCapability([&] {
    ClockPlatform& platform = SystemClockPlatform();
    return ClockCallOutcome(SetLocalClock(platform, utc_days - UtcOffsetDays(platform)));
  });
  EXPECT_EQ(outcome, EPERM);
}

// A capability outside the permitted set is "enabled" with success and no
// change, as Windows treats a privilege the account does not hold.
TEST(LinuxSetLocalTime, AdjustingAnUnheldCapabilityChangesNothing) {
  auto outcome = InChildWithoutClockCapability([] {
    ClockPlatform& platform = SystemClockPlatform();
    PlatformHandle token = PlatformHandle::kNone;
    if (!platform.OpenProcessToken(platform.GetCurrentProcess(), kTokenAdjustPrivilegesAndQuery,
                                   &token)) {
      return kChildCheckFailed;
    }
    TokenPrivileges enable{1, {}, kSePrivilegeEnabled};
    platform.LookupPrivilegeValueA(nullptr, kSystemTimePrivilegeName, &enable.PrivilegeLuid);
    TokenPrivileges previous{9, {}, 9};
    uint32_t length = 0;
    bool ok =
        platform.AdjustTokenPrivileges(token, false, &enable, sizeof enable, &previous, &length);
    platform.CloseHandle(token);
    return ok && previous.PrivilegeCount == 0 ? 0 : kChildCheckFailed;
  });
  EXPECT_EQ(outcome, 0);
}

struct FieldsRow {
  const char* name;
  SystemTime record;  // year, month, day of week, day, hour, minute, second, ms
  int expected_errno;
};

class LinuxSetLocalTimeFieldsTest : public ::testing::TestWithParam<FieldsRow> {};

// Fields out of range are refused before any clock call, with EINVAL; the
// others reach the clock call, which refuses them with EPERM for want of the
// capability.
TEST_P(LinuxSetLocalTimeFieldsTest, AreRefusedAsOutOfRangeOrByTheClockCall) {
  SystemTime record = GetParam().record;
  auto outcome = InChildWithoutClockCapability(
      [&] { return ClockCallOutcome(SystemClockPlatform().SetLocalTime(record)); });
  EXPECT_EQ(outcome, GetParam().expected_errno);
}

const FieldsRow kFieldsRows[] = {
    {"AnOrdinaryDayReachesTheClockCall", {2030, 5, 0, 10, 12, 0, 0, 0}, EPERM},
    {"LeapDayReachesTheClockCall", {2028, 2, 0, 29, 12, 0, 0, 0}, EPERM},
    {"Month0", {2026, 0, 0, 10, 12, 0, 0, 0}, EINVAL},
    {"Month13", {2026, 13, 0, 10, 12, 0, 0, 0}, EINVAL},
    {"Day0", {2026, 5, 0, 0, 12, 0, 0, 0}, EINVAL},
    {"April31", {2026, 4, 0, 31, 12, 0, 0, 0}, EINVAL},
    {"February29InACommonYear", {2023, 2, 0, 29, 12, 0, 0, 0}, EINVAL},
    {"February29In2100", {2100, 2, 0, 29, 12, 0, 0, 0}, EINVAL},
    {"Hour24", {2026, 5, 0, 10, 24, 0, 0, 0}, EINVAL},
    {"Minute60", {2026, 5, 0, 10, 12, 60, 0, 0}, EINVAL},
    {"Second60", {2026, 5, 0, 10, 12, 0, 60, 0}, EINVAL},
    {"Millisecond1000", {2026, 5, 0, 10, 12, 0, 0, 1000}, EINVAL},
    {"Year1600", {1600, 5, 0, 10, 12, 0, 0, 0}, EINVAL},
    {"YearZero", {0, 0, 0, 0, 0, 0, 0, 0}, EINVAL},
};
INSTANTIATE_TEST_SUITE_P(Fields, LinuxSetLocalTimeFieldsTest, ValuesIn(kFieldsRows),
                         RowName<FieldsRow>);

// --- what reaches the clock call ---------------------------------------------

// The clock calls of a child, caught by a seccomp trap before the kernel
// sees them; in memory shared with the parent.
struct CaughtClockCalls {
  static constexpr int kMax = 8;
  int count = 0;
  long clock_id[kMax] = {};
  timespec value[kMax] = {};
};
CaughtClockCalls* caught_clock_calls = nullptr;

#if defined(__x86_64__)
// SIGSYS handler: records clock_settime's arguments and makes the call
// return EPERM, as the kernel would for a process without the capability.
void CatchClockCall(int, siginfo_t* info, void* context) {
  greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  CaughtClockCalls& calls = *caught_clock_calls;
  if (info->si_syscall == SYS_clock_settime && calls.count < CaughtClockCalls::kMax) {
    calls.clock_id[calls.count] = static_cast<long>(registers[REG_RDI]);
    std::memcpy(&calls.value[calls.count], reinterpret_cast<const void*>(registers[REG_RSI]),
                sizeof(timespec));
    ++calls.count;
  }
  registers[REG_RAX] = -EPERM;
}

// clock_settime traps into CatchClockCall; every other call that sets or
// slews the clock is refused outright.
bool TrapClockCalls() {
  struct sigaction action {};
  action.sa_sigaction = CatchClockCall;
  action.sa_flags = SA_SIGINFO;
  std::string error;
  return sigaction(SIGSYS, &action, nullptr) == 0 &&
         SeccompFilter()
             .Answer(SYS_clock_settime, kTrap)
             .AnswerClockCalls(kRefuseWithEperm)
             .Install(&error);
}
#endif

struct ZoneChangeStep {
  const char* zone;   // put into TZ just before the call, with no tzset
  SystemTime fields;  // year, month, day of week, day, hour, minute, second, ms
  int32_t bias;       // minutes, UTC = local + bias; kBiasNow: the zone's bias at the call
};
constexpr int32_t kBiasNow = INT32_MIN;

// SetLocalTime itself, end to end inside the process: the zone re-read on
// each call, the bias of now applied to the fields, the milliseconds kept,
// CLOCK_REALTIME. In New York, one of the two dates is always on the other
// side of a change from today.
TEST(LinuxSetLocalTime, HandsTheClockTheFieldsLessTheZoneOffsetOfTheCall) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the seccomp trap reads x86-64 registers";
#else
  static constexpr ZoneChangeStep kSteps[] = {
      {"UTC", {2026, 5, 0, 10, 12, 34, 56, 789}, 0},
      {"Asia/Kolkata", {2026, 5, 0, 10, 12, 34, 56, 789}, -330},
      {"Etc/GMT+5", {2026, 5, 0, 10, 12, 34, 56, 789}, 300},
      {"America/New_York", {2026, 1, 0, 15, 12, 0, 0, 1}, kBiasNow},
      {"America/New_York", {2026, 7, 0, 15, 12, 0, 0, 2}, kBiasNow},
      {"UTC", {2026, 12, 0, 31, 23, 59, 59, 999}, 0},
  };
  constexpr int kStepCount = static_cast<int>(std::size(kSteps));
  struct Shared {
    CaughtClockCalls calls;
    int32_t bias_at_call[std::size(kSteps)];
  };
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared{};
  caught_clock_calls = &shared->calls;

  ScopedTimeZone zone;  // puts TZ back in this process; the child changes its own
  auto outcome = InChildWithoutClockCapability([&] {
    if (!TrapClockCalls()) return kChildCheckFailed;
    for (int i = 0; i < kStepCount; ++i) {
      zone.PutInTz(kSteps[i].zone);
      const ClockCallResult call = SystemClockPlatform().SetLocalTime(kSteps[i].fields);
      if (call.set || call.error != EPERM) return kChildCheckFailed;
      tzset();
      shared->bias_at_call[i] = LibcBiasAt(std::time(nullptr));
    }
    return 0;
  });
  EXPECT_EQ(outcome, 0);
  ASSERT_EQ(shared->calls.count, kStepCount);
  for (int i = 0; i < kStepCount; ++i) {
    const ZoneChangeStep& step = kSteps[i];
    const SystemTime& f = step.fields;
    int32_t bias = step.bias == kBiasNow ? shared->bias_at_call[i] : step.bias;
    std::time_t expected =
        Utc({f.wYear, f.wMonth, f.wDay, f.wHour, f.wMinute, f.wSecond}) + bias * 60;
    EXPECT_EQ(shared->calls.clock_id[i], CLOCK_REALTIME) << "step " << i;
    EXPECT_EQ(shared->calls.value[i].tv_sec, expected) << "step " << i << " in " << step.zone;
    EXPECT_EQ(shared->calls.value[i].tv_nsec, f.wMilliseconds * 1'000'000L) << "step " << i;
  }
  caught_clock_calls = nullptr;
  munmap(memory, sizeof(Shared));
#endif
}

}  // namespace
}  // namespace quorvane::testing
