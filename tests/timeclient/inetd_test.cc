// The client against a real RFC 868 server: openbsd-inetd's built-in time
// service on 127.0.0.1:37. Its count is this machine's clock, so the
// client's reading must match the clock to within a second. Linux only.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_clock_platform.h"
#include "netbase/exceptions.h"
#include "support/inetd.h"
#include "support/scripted_server.h"
#include "timeclient/id_time.h"

namespace quorvane::testing {
namespace {

int64_t SecondsApart(uint32_t count, uint32_t now) {
  return static_cast<int64_t>(static_cast<int32_t>(count - now));  // modulo 2^32
}

TEST(InetdTimeService, CountMatchesThisMachinesClock) {
  if (!Inetd::Installed()) GTEST_SKIP() << Inetd::kProgram << " is not installed (openbsd-inetd)";
  Inetd inetd;
  ASSERT_TRUE(inetd.Listening()) << "127.0.0.1:37 is not inetd's (already taken?)";
  FakeClockPlatform clock;  // ticks and zone only; this test never sets a clock
  TIdTime time(nullptr, clock);
  time.SetHost("127.0.0.1");

  const uint32_t count = time.ReadServerSeconds();
  EXPECT_LE(std::abs(SecondsApart(count, Rfc868Now())), 1) << count;

  // The probe reads the same 4 bytes and the server's close.
  const std::string answer = time.ConnectAndReadAll();
  ASSERT_EQ(answer.size(), 4u);
  const uint32_t probed = uint32_t{static_cast<uint8_t>(answer[0])} << 24 |
                          uint32_t{static_cast<uint8_t>(answer[1])} << 16 |
                          uint32_t{static_cast<uint8_t>(answer[2])} << 8 |
                          uint32_t{static_cast<uint8_t>(answer[3])};
  EXPECT_LE(std::abs(SecondsApart(probed, Rfc868Now())), 1);

  // In a UTC zone the local time is the clock's UTC time, as days since 1899-12-30.
  const double unix_seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double now_days = 25569.0 + unix_seconds / 86400;  // 25569: 1970-01-01
  EXPECT_NEAR(time.ComputeLocalTime(), now_days, 1.5 / 86400);
  EXPECT_FALSE(time.Connected());
  // One connection for each of the three readings.
  EXPECT_EQ(inetd.StopAndCountConnections(), 3);
}

}  // namespace
}  // namespace quorvane::testing
