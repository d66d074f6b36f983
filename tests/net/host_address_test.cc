// From host text to addresses: literals (IPv4, IPv6 with or without
// brackets) and LOCALHOST never reach the resolver, everything else does, in
// the resolver's order, and its failure becomes a socket error.
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// The 16 bytes as 32 hex digits, or "none".
std::string Hex(const std::optional<std::array<uint8_t, 16>>& bytes) {
  if (!bytes) return "none";
  std::string text;
  for (uint8_t byte : *bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

struct Ipv6Row {
  const char* name;
  const char* text;
  const char* bytes;  // 32 hex digits, or "none"
};

class Ipv6Literals : public ::testing::TestWithParam<Ipv6Row> {};

TEST_P(Ipv6Literals, ParseTheTextFormsOfRfc4291) {
  EXPECT_EQ(Hex(ParseIpv6Literal(GetParam().text)), GetParam().bytes) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Ipv6Literals,
    ::testing::Values(
        Ipv6Row{"Loopback", "::1", "00000000000000000000000000000001"},
        Ipv6Row{"Unspecified", "::", "00000000000000000000000000000000"},
        Ipv6Row{"AllGroups", "2001:DB8:0:0:8:800:200C:417a", "20010db80000000000080800200c417a"},
        Ipv6Row{"RunInTheMiddle", "2001:db8::8:800:200c:417a", "20010db80000000000080800200c417a"},
        Ipv6Row{"RunAtTheEnd", "fe80::", "fe800000000000000000000000000000"},
        Ipv6Row{"RunOfOneGroup", "1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        Ipv6Row{"FourDigitGroups", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                "ffffffffffffffffffffffffffffffff"},
        Ipv6Row{"MappedIpv4", "::ffff:192.0.2.1", "00000000000000000000ffffc0000201"},
        Ipv6Row{"Ipv4EndingOfSixGroups", "1:2:3:4:5:6:10.0.0.1",
                "0001000200030004000500060a000001"},
        Ipv6Row{"Ipv4EndingTooLate", "1:2:3:4:5:6:7:10.0.0.1", "none"},
        Ipv6Row{"BadIpv4Ending", "::ffff:192.0.2", "none"},
        Ipv6Row{"NineGroups", "1:2:3:4:5:6:7:8:9", "none"},
        Ipv6Row{"SevenGroupsWithoutRun", "1:2:3:4:5:6:7", "none"},
        Ipv6Row{"EightGroupsAndARun", "1:2:3:4::5:6:7:8", "none"},
        Ipv6Row{"TwoRuns", "1::2::3", "none"}, Ipv6Row{"ThreeColons", ":::", "none"},
        Ipv6Row{"SingleLeadingColon", ":1::2", "none"},
        Ipv6Row{"SingleTrailingColon", "1::2:", "none"},
        Ipv6Row{"FiveDigitGroup", "12345::", "none"}, Ipv6Row{"NotHex", "g::1", "none"},
        Ipv6Row{"WithZone", "fe80::1%eth0", "none"}, Ipv6Row{"InBrackets", "[::1]", "none"},
        Ipv6Row{"Ipv4Alone", "127.0.0.1", "none"}, Ipv6Row{"Name", "time.example", "none"},
        Ipv6Row{"Empty", "", "none"}),
    RowName<Ipv6Row>);

class Resolution : public ::testing::Test {
 protected:
  FakeSocketStack stack_;
};

using Addresses = std::vector<IpAddress>;

TEST_F(Resolution, LocalhostInAnyCaseAndLiteralsGiveThemselvesWithoutLookup) {
  for (const char* host : {"LOCALHOST", "localhost", "LocalHost", "lOCALhOST"}) {
    EXPECT_EQ(ResolveHost(stack_, host), Addresses{kLoopbackAddress}) << host;
  }
  EXPECT_EQ(ResolveHost(stack_, "10.1.2.3"), Addresses{0x0A010203u});
  // A v4-mapped literal, in either text form, is the IPv4 address it maps;
  // an address beside the mapped prefix stays IPv6.
  for (const char* host : {"::ffff:192.0.2.1", "[::FFFF:192.0.2.1]", "::ffff:c000:201",
                           "0:0:0:0:0:ffff:c000:0201"}) {
    EXPECT_EQ(ResolveHost(stack_, host), Addresses{0xC0000201u}) << host;
  }
  EXPECT_EQ(ResolveHost(stack_, "::fffe:192.0.2.1"),
            Addresses{IpAddress::Ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 192, 0, 2, 1})});
  EXPECT_EQ(ResolveHost(stack_, "::1:ffff:192.0.2.1"),
            Addresses{IpAddress::Ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 192, 0, 2, 1})});
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    EXPECT_EQ(ResolveHost(stack_, host), Addresses{kIpv6LoopbackAddress}) << host;
  }
  EXPECT_EQ(
      ResolveHost(stack_, "[2001:DB8::1]"),
      Addresses{IpAddress::Ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})});
  EXPECT_TRUE(stack_.looked_up.empty());
}

TEST_F(Resolution, EveryAddressOfANameInTheResolversOrder) {
  const Addresses both{kIpv6LoopbackAddress, 0x7F000009, IpAddress(0x7F000008)};
  stack_.addresses["both.example"] = both;
  stack_.addresses["empty.example"] = {};
  EXPECT_EQ(ResolveHost(stack_, "both.example"), both);
  // A resolver that answers with no address: no address of the requested type.
  try {
    ResolveHost(stack_, "empty.example");
    FAIL();
  } catch (const EIdSocketError& raised) {
    EXPECT_EQ(raised.LastError(), kWsaNoData);
  }
}

// Brackets are dropped only around something with a colon, which only an
// IPv6 address has: a zone address goes to the resolver without them, and
// anything else keeps them (and fails there).
TEST_F(Resolution, BracketsComeOffAnIpv6ZoneAddressOnly) {
  stack_.addresses["fe80::1%lo"] = {
      IpAddress::Ipv6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1)};
  EXPECT_EQ(ResolveHost(stack_, "[fe80::1%lo]"), stack_.addresses["fe80::1%lo"]);
  EXPECT_THROW(ResolveHost(stack_, "[127.0.0.1]"), EIdSocketError);
  EXPECT_THROW(ResolveHost(stack_, "[time.example]"), EIdSocketError);
  EXPECT_THROW(ResolveHost(stack_, "[::1"), EIdSocketError);
  EXPECT_EQ(stack_.looked_up,
            (std::vector<std::string>{"fe80::1%lo", "[127.0.0.1]", "[time.example]", "[::1"}));
}

TEST_F(Resolution, NamesGoToTheResolverAndItsFailureIsASocketError) {
  stack_.addresses["time.example"] = {0x7F000009};
  stack_.lookup_errors["busy.example"] = kWsaTryAgain;
  EXPECT_EQ(ResolveHost(stack_, "time.example"), Addresses{0x7F000009u});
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
