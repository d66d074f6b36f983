// Where the clock lands: the real Linux program, with its wall clock faked by
// the clock shim, against a scripted server that sends a chosen count. In
// every zone and whatever the machine's clock says, the instant handed to
// clock_settime must be the server's count (as Unix time) plus the delay
// correction, to the second and with no fraction. The rows put the machine's
// clock and the server's time on either side of a daylight change, inside
// the hour that repeats and the hour that is skipped, across a change of a
// zone's rules, and in zones without daylight time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>

#include "clock/table_rows.h"
#include "e2e/e2e_helpers.h"
#include "e2e/program_runner.h"
#include "support/scripted_server.h"

namespace quorvane::testing {
namespace {

using ::testing::Gt;
using ::testing::SizeIs;

constexpr uint16_t kTimePort = 37;

struct LandingCase {
  const char* name;
  const char* address;  // 127.0.0.60 and up: this suite's own
  const char* tz;
  // The program's wall clock at its start, and the zone's UTC offset then
  // (minutes east of UTC).
  const char* machine_utc;
  int machine_offset_minutes;
  // The server's time, and the zone's UTC offset at that instant.
  const char* server_utc;
  int server_offset_minutes;
  // Above 0: the count comes in three pieces this many ms apart, so the
  // exchange takes about twice that and the program adds half of it.
  int piece_pause_ms = 0;
  int correction_seconds = 0;
};

// "YYYY-MM-DD HH:MM:SS" in UTC as Unix seconds; nullopt when it does not read.
std::optional<int64_t> UnixSeconds(const char* utc) {
  std::tm fields{};
  std::istringstream text(utc);
  text >> std::get_time(&fields, "%Y-%m-%d %H:%M:%S");
  if (text.fail()) return std::nullopt;
  return static_cast<int64_t>(timegm(&fields));
}

// The UTC offset of `zone` at `instant` in minutes east, from the C library's
// zone data; TZ of this process is put back afterwards.
int OffsetMinutes(const char* zone, int64_t instant) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", zone, 1);
  tzset();
  std::tm local{};
  const std::time_t t = static_cast<std::time_t>(instant);
  localtime_r(&t, &local);
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string HexCount(uint32_t count, int first, int length) {
  std::ostringstream text;
  text << "hex:" << std::uppercase << std::hex << std::setfill('0');
  for (int i = first; i < first + length; ++i) {
    text << std::setw(2) << ((count >> (8 * (3 - i))) & 0xFF);
  }
  return text.str();
}

class LandingTest : public ::testing::TestWithParam<LandingCase> {};

TEST_P(LandingTest, TheClockGetsTheServersCountPlusTheCorrection) {
  const LandingCase& c = GetParam();
  const std::optional<int64_t> machine = UnixSeconds(c.machine_utc);
  const std::optional<int64_t> server = UnixSeconds(c.server_utc);
  ASSERT_TRUE(machine && server) << "bad time in the row";
  // The row's premise, from the zone data the program reads too: a row that
  // claims two sides of a change must have them.
  ASSERT_EQ(OffsetMinutes(c.tz, *machine), c.machine_offset_minutes) << "at the machine's clock";
  ASSERT_EQ(OffsetMinutes(c.tz, *server), c.server_offset_minutes) << "at the server's time";

  const auto count = static_cast<uint32_t>(*server + kRfc868ToUnixSeconds);
  std::string exchange = HexCount(count, 0, 4) + ";close";
  if (c.piece_pause_ms > 0) {
    const std::string pause = ";wait:" + std::to_string(c.piece_pause_ms) + ";";
    exchange = HexCount(count, 0, 1) + pause + HexCount(count, 1, 2) + pause +
               HexCount(count, 3, 1) + ";close";
  }
  ScriptedServer server_on_37(c.address, kTimePort,
                              std::vector<std::string>{HexCount(count, 0, 4) + ";close", exchange});
  RunOutcome run = RunSafely({.arguments = {c.address}, .tz = c.tz, .wall_clock = *machine});

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ":o)\n");
  EXPECT_EQ(run.err, "");
  ASSERT_THAT(run.clock_calls, SizeIs(1));
  const ShimCall& call = run.clock_calls[0];
  EXPECT_EQ(call.call, "clock_settime");
  EXPECT_EQ(call.clock, 0);  // CLOCK_REALTIME
  // The program read the faked clock (its zone record is taken at "now").
  EXPECT_THAT(call.wall_clock_reads, Gt(0));
  EXPECT_EQ(call.requested_seconds - (*server + c.correction_seconds), 0)
      << "seconds off the server's count plus " << c.correction_seconds;
  EXPECT_EQ(call.requested_nanoseconds, 0);
  EXPECT_TRUE(server_on_37.WaitServed(2, 2000));
}

// Offsets: New York -300 standard, -240 daylight; Berlin 60 / 120; Lord Howe
// 630 / 660 (a half-hour step); Sao Paulo -180, -120 in daylight time until
// February 2019, when the zone dropped it.
const LandingCase kLandingCases[] = {
    // 2026-11-01 in New York: 02:00 EDT goes back to 01:00 EST, so 01:30
    // comes twice. A clock 20 s slow in either pass.
    {"RepeatedHourFirstPass", "127.0.0.60", "America/New_York", "2026-11-01 05:30:00", -240,
     "2026-11-01 05:30:20", -240},
    {"RepeatedHourSecondPass", "127.0.0.61", "America/New_York", "2026-11-01 06:30:00", -300,
     "2026-11-01 06:30:20", -300},
    // 2026-03-08 in New York: 02:00 EST jumps to 03:00 EDT. The local time
    // made with the offset in force now (02:01 and 02:59) does not exist.
    {"SkippedHourMachineBefore", "127.0.0.62", "America/New_York", "2026-03-08 06:59:00", -300,
     "2026-03-08 07:01:00", -240},
    {"SkippedHourMachineAfter", "127.0.0.63", "America/New_York", "2026-03-08 07:01:00", -240,
     "2026-03-08 06:59:00", -300},
    // A dead clock battery: the machine in January, the server in July, and
    // the reverse.
    {"MachineInJanuaryServerInJuly", "127.0.0.64", "Europe/Berlin", "2026-01-15 11:00:00", 60,
     "2026-07-15 10:00:00", 120},
    {"MachineInJulyServerInJanuary", "127.0.0.65", "Europe/Berlin", "2026-07-15 10:00:00", 120,
     "2026-01-15 11:00:00", 60},
    {"MachineReset2000ServerInJuly", "127.0.0.66", "America/New_York", "2000-01-01 05:00:00", -300,
     "2026-07-15 16:00:00", -240},
    // Half an hour: Lord Howe's winter against its summer, and the half hour
    // that repeats on 2026-04-05 (02:00 LHDT back to 01:30 LHST) in both passes.
    {"HalfHourStepMachineInWinter", "127.0.0.67", "Australia/Lord_Howe", "2026-06-15 01:30:00", 630,
     "2026-12-15 01:00:00", 660},
    {"HalfHourRepeatedFirstPass", "127.0.0.68", "Australia/Lord_Howe", "2026-04-04 14:45:00", 660,
     "2026-04-04 14:45:20", 660},
    {"HalfHourRepeatedSecondPass", "127.0.0.69", "Australia/Lord_Howe", "2026-04-04 15:15:00", 630,
     "2026-04-04 15:15:20", 630},
    // Rules that changed: a machine clock from before Sao Paulo dropped
    // daylight time against a server of today, and the reverse.
    {"RulesChangedMachineBefore", "127.0.0.70", "America/Sao_Paulo", "2018-12-15 14:00:00", -120,
     "2026-07-15 15:00:00", -180},
    {"RulesChangedServerBefore", "127.0.0.71", "America/Sao_Paulo", "2026-07-15 15:00:00", -180,
     "2019-01-15 14:00:00", -120},
    // No daylight time at all.
    {"UtcMonthsApart", "127.0.0.72", "UTC", "2026-01-15 11:00:00", 0, "2026-07-15 10:00:00", 0},
    {"KolkataMonthsApart", "127.0.0.73", "Asia/Kolkata", "2026-07-15 06:30:00", 330,
     "2026-01-15 06:30:00", 330},
    // The delay correction on top, across a change: about 3 s from the open
    // connection to the count, half of it is 1 s in whole seconds.
    {"CorrectionAcrossTheChange", "127.0.0.74", "America/New_York", "2026-07-15 16:00:00", -240,
     "2026-01-15 17:00:00", -300, 1500, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, LandingTest, ::testing::ValuesIn(kLandingCases),
                         RowName<LandingCase>);

}  // namespace
}  // namespace quorvane::testing
