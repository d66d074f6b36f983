// The Winsock backend's own start: a library that cannot be loaded, and the
// nesting of starts and stops; and its host-name lookup (getaddrinfo) over a
// stand-in for ws2_32.dll (fake_ws2.c), whose answer each row picks by the
// name it asks.
// Built into the Windows suite only.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netbase/exceptions.h"
#include "platform/socket_stack.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

TEST(WinsockStack, MissingLibraryIsEIdWS2StubErrorNamingIt) {
  auto stack = NewSystemSocketStack("quorvane-no-such-sockets.dll");
  try {
    stack->Start();
    FAIL() << "the library loaded";
  } catch (const EIdWS2StubError& raised) {
    // The system's text for "module not found" follows; wine's wording varies.
    EXPECT_EQ(raised.Message().rfind("Error on loading Winsock2 library "
                                     "(quorvane-no-such-sockets.dll): ",
                                     0),
              0u)
        << raised.Message();
  }
}

TEST(WinsockStack, StartsNestAndTheLastStopUnloads) {
  auto stack = NewSystemSocketStack("ws2_32.dll");
  stack->Start();
  stack->Start();
  stack->Stop();
  int32_t error = 0;
  SocketHandle socket = stack->Socket(AddressFamily::kIpv4, &error);  // still started
  ASSERT_NE(socket, kInvalidSocketHandle) << error;
  stack->Close(socket);
  stack->Stop();
}

struct LookupRow {
  const char* name;
  const char* host;
  int32_t expected;
  std::vector<IpAddress> addresses;  // after the lookup
};

class WinsockLookup : public ::testing::TestWithParam<LookupRow> {};

// getaddrinfo's codes pass on as they are, every address of its answer comes
// out in its order, and an answer without one is a failure: read as
// success, it would connect to an address nobody gave.
TEST_P(WinsockLookup, GivesEveryAddressAndNeverReadsAFailureAsSuccess) {
  auto stack = NewSystemSocketStack("quorvane_fake_ws2.dll");
  stack->Start();
  std::vector<IpAddress> addresses;
  EXPECT_EQ(stack->Resolve(GetParam().host, &addresses), GetParam().expected);
  EXPECT_EQ(addresses, GetParam().addresses);
  stack->Stop();
}

const IpAddress kDocumentation6 =
    IpAddress::Ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5);

INSTANTIATE_TEST_SUITE_P(
    Rows, WinsockLookup,
    ::testing::Values(LookupRow{"Answer", "answer.test", 0, {0x0A010203}},
                      LookupRow{
                          "TwoFamiliesInTheirOrder", "two.test", 0, {kDocumentation6, 0x0A010203}},
                      LookupRow{"SuccessWithoutAnswer", "error-0.test", kWsaNoData, {}},
                      LookupRow{"HostNotFound", "error-11001.test", kWsaHostNotFound, {}},
                      LookupRow{"TryAgain", "error-11002.test", kWsaTryAgain, {}},
                      LookupRow{"NoData", "error-11004.test", kWsaNoData, {}}),
    RowName<LookupRow>);

}  // namespace
}  // namespace quorvane::testing
