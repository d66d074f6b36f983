// A server that never answers the connection attempt (a firewall that drops
// it) holds a Linux connect for about two minutes; the socket stack gives up
// as Windows does, with 10060. Shown against a listener whose accept queue is
// full, with a short limit through the stack's seam; the e2e suite runs the
// real 21 s on the real program.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_clock_platform.h"
#include "fakes/fake_socket_stack.h"
#include "net/exceptions.h"
#include "net/tcp_client.h"
#include "platform/posix/socket_stack_posix.h"
#include "support/full_accept_queue.h"
#include "support/scripted_server.h"
#include "support/table_rows.h"
#include "timeclient/id_time.h"

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kShortLimitMs = 300;
// Past the short limit, well short of the system's own two minutes. Without
// the limit the connect would hang until this closes the listener; its next
// SYN is then refused (10061), so the test fails instead of waiting.
constexpr int kListenerLifetimeMs = 5000;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How one way of connecting to 127.0.0.1:`port` failed: the code, and the
// message of the EIdSocketError it raised (for the stack: the message that
// code gets).
struct Failure {
  int32_t code = 0;
  std::string message;
};
using Attempt = std::function<Failure(SocketStack& stack, uint16_t port)>;

struct Row {
  const char* name;
  Attempt attempt;
};

Failure StackConnect(SocketStack& stack, uint16_t port) {
  int32_t error = 0;
  SocketHandle socket = stack.Socket(&error);
  if (socket != kInvalidSocketHandle) {
    error = stack.Connect(socket, kLoopbackAddress, port);
    stack.Close(socket);
  }
  return {error, SocketErrorMessage(error)};
}

// Runs a client operation and gives the EIdSocketError it raised.
Failure Raised(TIdTCPClient& client, uint16_t port, const std::function<void()>& operation) {
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  Failure failure;
  try {
    operation();
    ADD_FAILURE() << "connected";
  } catch (const EIdSocketError& raised) {
    failure = {raised.LastError(), raised.Message()};
  }
  EXPECT_FALSE(client.Connected());
  return failure;
}

Failure Probe(SocketStack&, uint16_t port) {
  TIdTCPClient client(nullptr);
  return Raised(client, port, [&] { client.ConnectAndReadAll(); });
}

Failure Exchange(SocketStack&, uint16_t port) {
  FakeClockPlatform clock;
  TIdTime time(nullptr, clock);
  Failure failure = Raised(time, port, [&] { time.SetClockFromServer(); });
  EXPECT_TRUE(clock.set_times.empty());
  return failure;
}

class UnansweredConnect : public ::testing::TestWithParam<Row> {
 protected:
  std::unique_ptr<SocketStack> stack_ = NewPosixSocketStack(kShortLimitMs);
  InstalledSocketStack installed_{*stack_};
};

TEST_P(UnansweredConnect, GivesUpAtTheLimitWithTimedOut) {
  FullAcceptQueue silent("127.0.0.1", 0, kListenerLifetimeMs);
  ASSERT_TRUE(silent.Full());
  const Clock::time_point start = Clock::now();
  Failure failure = GetParam().attempt(*stack_, silent.Port());
  const int64_t elapsed_ms = MillisecondsSince(start);
  EXPECT_EQ(failure.code, kWsaEtimedout);
  EXPECT_EQ(failure.message, "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_GE(elapsed_ms, kShortLimitMs - 10);
  EXPECT_LT(elapsed_ms, kShortLimitMs + 1500);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnansweredConnect,
                         ::testing::Values(Row{"SocketStack", StackConnect}, Row{"Probe", Probe},
                                           Row{"Exchange", Exchange}),
                         RowName<Row>);

// The limit is the connect's only: once connected the socket blocks, with no
// time limit left on it, as the reads and the servers that share this backend
// expect.
TEST(AnsweredConnect, LeavesTheSocketBlockingWithoutALimit) {
  std::unique_ptr<SocketStack> stack = NewPosixSocketStack(kShortLimitMs);
  ScriptedServer server("127.0.0.1", 0, {"silence:2000"});
  int32_t error = 0;
  SocketHandle socket = stack->Socket(&error);
  ASSERT_NE(socket, kInvalidSocketHandle) << error;
  EXPECT_EQ(stack->Connect(socket, kLoopbackAddress, server.Port()), 0);
  const int flags = fcntl(static_cast<int>(socket), F_GETFL);
  EXPECT_NE(flags, -1);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  timeval limit{-1, -1};
  socklen_t length = sizeof limit;
  EXPECT_EQ(getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec, 0);
  EXPECT_EQ(limit.tv_usec, 0);
  stack->Close(socket);
}

}  // namespace
}  // namespace quorvane::testing
