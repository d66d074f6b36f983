// The Winsock backend's own start: a library that cannot be loaded, and the
// nesting of starts and stops. Built into the Windows suite only.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/exceptions.h"
#include "platform/socket_stack.h"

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

}  // namespace
}  // namespace quorvane::testing
