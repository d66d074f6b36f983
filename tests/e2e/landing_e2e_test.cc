// Where the clock lands: the real Linux program, with its wall clock faked by
// the clock shim, against a scripted server that sends a chosen count; the
// rows are those of landing_cases.txt, which the wine run reads too. In
// every zone and whatever the machine's clock says, the instant handed to
// clock_settime must be the server's count (as Unix time) plus the delay
// correction, to the second and with no fraction. The rows put the machine's
// clock and the server's time on either side of a daylight change, inside
// the hour that repeats and the hour that is skipped, across a change of a
// zone's rules, in zones without daylight time, and in zones whose offset
// had seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "e2e/program_runner.h"
#include "support/files.h"
#include "support/loopback_block.h"
#include "support/scripted_server.h"
#include "support/table_rows.h"
#include "support/time_zone.h"

namespace quorvane::testing {
namespace {

using ::testing::Gt;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr uint16_t kTimePort = 37;

// One row of landing_cases.txt (its head says what the columns mean).
struct LandingCase {
  std::string name;
  std::string address;  // one a row, in this suite's block
  std::string tz;
  int64_t machine = 0;  // Unix seconds
  int machine_offset_seconds = 0;
  int64_t server = 0;  // Unix seconds
  int server_offset_seconds = 0;
  int piece_pause_ms = 0;
  int correction_seconds = 0;
};

struct Table {
  std::vector<LandingCase> rows;
  std::vector<std::string> problems;  // lines that are neither rows nor comments
};

// "YYYY-MM-DDTHH:MM:SSZ" as Unix seconds; nullopt when it does not read.
std::optional<int64_t> UnixSeconds(const std::string& utc) {
  std::tm fields{};
  std::istringstream text(utc);
  text >> std::get_time(&fields, "%Y-%m-%dT%H:%M:%SZ");
  if (text.fail()) return std::nullopt;
  return static_cast<int64_t>(timegm(&fields));
}

// An offset column, "MM" or "MM:SS" minutes east, as seconds east; nullopt
// when it does not read.
std::optional<int> OffsetSeconds(const std::string& text) {
  std::istringstream fields(text);
  int minutes = 0;
  fields >> minutes;
  if (fields.fail()) return std::nullopt;
  int seconds = 0;
  if (fields.peek() == ':') {
    fields.get();
    fields >> seconds;
    if (fields.fail() || seconds < 0 || seconds > 59) return std::nullopt;
  }
  if (fields.peek() != std::char_traits<char>::eof()) return std::nullopt;
  const bool west = text[0] == '-';
  return minutes * 60 + (west ? -seconds : seconds);
}

const Table& LandingTable() {
  static const Table table = [] {
    Table result;
    std::istringstream lines(ReadWholeFile(QUORVANE_LANDING_CASES));
    for (std::string line; std::getline(lines, line);) {
      if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
      std::istringstream fields(line);
      LandingCase row;
      std::string machine, machine_offset, server, server_offset, rest;
      fields >> row.name >> row.tz >> machine >> machine_offset >> server >> server_offset >>
          row.piece_pause_ms >> row.correction_seconds;
      const std::optional<int64_t> machine_seconds = UnixSeconds(machine);
      const std::optional<int64_t> server_seconds = UnixSeconds(server);
      const std::optional<int> machine_east = OffsetSeconds(machine_offset);
      const std::optional<int> server_east = OffsetSeconds(server_offset);
      // The last column may be left out; "linux" is all it may say.
      bool read = !fields.fail();
      std::string only;
      if (read && (fields >> only)) read = only == "linux" && !(fields >> rest);
      if (!read || !machine_seconds || !server_seconds || !machine_east || !server_east) {
        result.problems.push_back(line);
        continue;
      }
      row.machine = *machine_seconds;
      row.machine_offset_seconds = *machine_east;
      row.server = *server_seconds;
      row.server_offset_seconds = *server_east;
      const int index = static_cast<int>(result.rows.size());
      if (index >= kLoopbackCount) {
        result.problems.push_back("no address left in the suite's block for " + line);
        continue;
      }
      row.address = SuiteAddress(index);
      result.rows.push_back(row);
    }
    return result;
  }();
  return table;
}

// The UTC offset of `zone` at `instant` in seconds east, from the C library's
// zone data; TZ of this process is put back afterwards.
int ZoneOffsetSeconds(const std::string& zone, int64_t instant) {
  ScopedTimeZone in_zone(zone);
  std::tm local{};
  const std::time_t t = static_cast<std::time_t>(instant);
  localtime_r(&t, &local);
  return static_cast<int>(local.tm_gmtoff);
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
  // The row's premise, from the zone data the program reads too: a row that
  // claims two sides of a change must have them.
  ASSERT_EQ(ZoneOffsetSeconds(c.tz, c.machine), c.machine_offset_seconds)
      << "at the machine's clock";
  ASSERT_EQ(ZoneOffsetSeconds(c.tz, c.server), c.server_offset_seconds) << "at the server's time";

  const auto count = static_cast<uint32_t>(c.server + kRfc868ToUnixSeconds);
  std::string exchange = HexCount(count, 0, 4) + ";close";
  if (c.piece_pause_ms > 0) {
    const std::string pause = ";wait:" + std::to_string(c.piece_pause_ms) + ";";
    exchange = HexCount(count, 0, 1) + pause + HexCount(count, 1, 2) + pause +
               HexCount(count, 3, 1) + ";close";
  }
  ScriptedServer server_on_37(c.address, kTimePort,
                              std::vector<std::string>{HexCount(count, 0, 4) + ";close", exchange});
  RunOutcome run = RunSafely({.arguments = {c.address}, .tz = c.tz, .wall_clock = c.machine});

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ":o)\n");
  ASSERT_THAT(run.clock_calls, SizeIs(1));
  // The line names the step from the machine's faked clock to the instant.
  EXPECT_TRUE(IsSteppedLine(run.err, run, c.address));
  const ShimCall& call = run.clock_calls[0];
  EXPECT_EQ(call.call, "clock_settime");
  EXPECT_EQ(call.clock, 0);  // CLOCK_REALTIME
  // The program read the faked clock (its zone record is taken at "now").
  EXPECT_THAT(call.wall_clock_reads, Gt(0));
  EXPECT_EQ(call.requested_seconds - (c.server + c.correction_seconds), 0)
      << "seconds off the server's count plus " << c.correction_seconds;
  EXPECT_EQ(call.requested_nanoseconds, 0);
  EXPECT_TRUE(server_on_37.WaitServed(2, 2000));
}

INSTANTIATE_TEST_SUITE_P(Table, LandingTest, ::testing::ValuesIn(LandingTable().rows),
                         RowName<LandingCase>);

TEST(LandingTableTest, EveryLineOfTheTableIsARow) {
  const Table& table = LandingTable();
  EXPECT_THAT(table.problems, IsEmpty());
  EXPECT_THAT(table.rows, Not(IsEmpty()));
}

}  // namespace
}  // namespace quorvane::testing
