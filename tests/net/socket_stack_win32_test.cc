// The Winsock backend's own start: a library that cannot be loaded, and the
// nesting of starts and stops; and its host-name lookup over a stand-in for
// ws2_32.dll (fake_ws2.c), whose answer each row picks by the name it asks.
// Built into the Windows suite only.
#include <memory>
#include <string>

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
  SocketHandle socket = stack->Socket(&error);  // still started
  ASSERT_NE(socket, kInvalidSocketHandle) << error;
  stack->Close(socket);
  stack->Stop();
}

struct LookupRow {
  const char* name;
  const char* host;
  int32_t expected;
  Ipv4Address address;  // after the lookup; a failure leaves 1.2.3.4
};

class WinsockLookup : public ::testing::TestWithParam<LookupRow> {};

// gethostbyname's null answer is a failure even when the last error is 0:
// read as success, it would connect to an address nobody gave (0.0.0.0).
TEST_P(WinsockLookup, AFailedLookupIsNeverSuccess) {
  auto stack = NewSystemSocketStack("quorvane_fake_ws2.dll");
  stack->Start();
  Ipv4Address address = 0x01020304;
  EXPECT_EQ(stack->Resolve(GetParam().host, &address), GetParam().expected);
  EXPECT_EQ(address, GetParam().address);
  stack->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WinsockLookup,
    ::testing::Values(LookupRow{"Answer", "answer.test", 0, 0x0A010203},
                      LookupRow{"FailureWithoutLastError", "error-0.test", kWsaNoRecovery,
                                0x01020304},
                      LookupRow{"HostNotFound", "error-11001.test", kWsaHostNotFound, 0x01020304},
                      LookupRow{"TryAgain", "error-11002.test", kWsaTryAgain, 0x01020304}),
    RowName<LookupRow>);

}  // namespace
}  // namespace quorvane::testing
