// From host text to address: literals and LOCALHOST never reach the resolver,
// everything else does, and its failure becomes a socket error.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_socket_stack.h"
#include "net/host_address.h"
#include "netbase/exceptions.h"
#include "support/expect_raises.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

struct LiteralRow {
  const char* name;
  const char* text;
  std::optional<Ipv4Address> address;
};

class Ipv4Literals : public ::testing::TestWithParam<LiteralRow> {};

TEST_P(Ipv4Literals, ParseOnlyStrictDottedDecimal) {
  EXPECT_EQ(ParseIpv4Literal(GetParam().text), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Texts, Ipv4Literals,
                         ::testing::Values(LiteralRow{"Loopback", "127.0.0.1", 0x7F000001},
                                           LiteralRow{"Extremes", "255.0.255.0", 0xFF00FF00},
                                           LiteralRow{"AllZero", "0.0.0.0", 0},
                                           LiteralRow{"Broadcast", "255.255.255.255", 0xFFFFFFFF},
                                           LiteralRow{"PartAbove255", "256.1.1.1", std::nullopt},
                                           LiteralRow{"ThreeParts", "127.0.1", std::nullopt},
                                           LiteralRow{"FiveParts", "1.2.3.4.5", std::nullopt},
                                           LiteralRow{"TrailingDot", "1.2.3.4.", std::nullopt},
                                           LiteralRow{"EmptyPart", "1..3.4", std::nullopt},
                                           LiteralRow{"LeadingZero", "010.0.0.1", std::nullopt},
                                           LiteralRow{"FourDigits", "1.2.3.0004", std::nullopt},
                                           LiteralRow{"Blank", " 1.2.3.4", std::nullopt},
                                           LiteralRow{"CommasForDots", "1,2,3,4", std::nullopt},
                                           LiteralRow{"Name", "time.example", std::nullopt},
                                           LiteralRow{"Empty", "", std::nullopt}),
                         RowName<LiteralRow>);

class Resolution : public ::testing::Test {
 protected:
  FakeSocketStack stack_;
};

TEST_F(Resolution, LocalhostInAnyCaseIsLoopbackWithoutLookup) {
  for (const char* host : {"LOCALHOST", "localhost", "LocalHost", "lOCALhOST"}) {
    EXPECT_EQ(ResolveHost(stack_, host), kLoopbackAddress) << host;
  }
  EXPECT_EQ(ResolveHost(stack_, "10.1.2.3"), 0x0A010203u);
  EXPECT_TRUE(stack_.looked_up.empty());
}

TEST_F(Resolution, NamesGoToTheResolverAndItsFailureIsASocketError) {
  stack_.addresses["time.example"] = 0x7F000009;
  stack_.lookup_errors["busy.example"] = kWsaTryAgain;
  EXPECT_EQ(ResolveHost(stack_, "time.example"), 0x7F000009u);
  // Near misses of LOCALHOST are names like any other.
  EXPECT_THROW(ResolveHost(stack_, "localhost."), EIdSocketError);
  EXPECT_THROW(ResolveHost(stack_, "localhose"), EIdSocketError);
  EXPECT_THROW(ResolveHost(stack_, "mocalhost"), EIdSocketError);
  EXPECT_THROW(ResolveHost(stack_, "local"), EIdSocketError);
  ExpectRaises<EIdSocketError>(
      [&] { ResolveHost(stack_, "busy.example"); },
      "Socket Error # 11002\r\nHost not found, or the name server failed: try again later.");
  EXPECT_EQ(stack_.looked_up, (std::vector<std::string>{"time.example", "localhost.", "localhose",
                                                        "mocalhost", "local", "busy.example"}));
}

}  // namespace
}  // namespace quorvane::testing
