// The real Linux program on the console against openbsd-inetd's own time
// service on 127.0.0.1:37, which sends this machine's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_helpers.h"
#include "e2e/program_runner.h"
#include "support/inetd.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

struct ZoneCase {
  const char* name;
  const char* tz;
  const char* host;
};

class InetdTest : public ::testing::TestWithParam<ZoneCase> {};

// The program hands the clock local wall-clock time; converted back to UTC it
// must be the server's second, whatever the zone.
TEST_P(InetdTest, SetsTheClockToTheServersTimeInEveryZone) {
  Inetd inetd;
  ASSERT_TRUE(inetd.Listening()) << "127.0.0.1:37 is not inetd's (already taken?)";
  RunOutcome run = RunSafely({.arguments = {GetParam().host}, .tz = GetParam().tz});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ":o)\n");
  ASSERT_THAT(run.clock_calls, SizeIs(1));
  EXPECT_TRUE(IsSteppedLine(run.err, run, GetParam().host));
  const ShimCall& call = run.clock_calls[0];
  EXPECT_EQ(call.requested_nanoseconds, 0);
  // inetd sends the whole second it read, a few ms before the call.
  EXPECT_GE(call.realtime_seconds - static_cast<double>(call.requested_seconds), 0.0);
  EXPECT_LT(call.realtime_seconds - static_cast<double>(call.requested_seconds), 2.0);
  EXPECT_EQ(inetd.StopAndCountConnections(), 2);
}

const ZoneCase kZoneCases[] = {
    {"Utc", "UTC0", "127.0.0.1"},
    {"HalfHourEastOfUtc", "<+0530>-5:30", "127.0.0.1"},
    // Daylight time is in force here from October to April, standard time otherwise.
    {"SydneyRules", "AEST-10AEDT,M10.1.0,M4.1.0/3", "127.0.0.1"},
    {"NewYorkRulesByLocalhost", "EST5EDT,M3.2.0,M11.1.0", "LocalHost"},
};

INSTANTIATE_TEST_SUITE_P(Zones, InetdTest, ::testing::ValuesIn(kZoneCases), RowName<ZoneCase>);

TEST(InetdWithoutShimTest, WithoutTheClockCapabilityTheClockIsNotSet) {
  Inetd inetd;
  ASSERT_TRUE(inetd.Listening()) << "127.0.0.1:37 is not inetd's (already taken?)";
  RunOutcome run = RunSafely({.arguments = {"127.0.0.1"}, .preload_shim = false});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ":o(\n");
  // The system's text for the clock call's EPERM.
  EXPECT_EQ(run.err, "quorvane: 127.0.0.1: Cannot set the clock: Operation not permitted\n");
  EXPECT_THAT(run.clock_calls, IsEmpty());
  EXPECT_EQ(inetd.StopAndCountConnections(), 2);
}

}  // namespace
}  // namespace quorvane::testing
