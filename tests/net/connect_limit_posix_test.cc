// A server that never answers the connection attempt (a firewall that drops
// it) holds a Linux connect for about two minutes; the socket stack gives up
// as Windows does, with 10060. Shown against a listener whose accept queue is
// full, with a short limit through the stack's seam; the e2e suite runs the
// real 21 s on the real program.
#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clock/table_rows.h"
#include "fakes/fake_clock_platform.h"
#include "fakes/fake_socket_stack.h"
#include "net/tcp_client.h"
#include "netbase/exceptions.h"
#include "platform/posix/socket_stack_posix.h"
#include "support/full_accept_queue.h"
#include "support/scripted_server.h"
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

// The limit is the connect's only: once connected the socket blocks, and a
// send waits as long as it takes, as the servers that share this backend
// expect. The server here neither reads nor sends until it closes, well past
// the short limit; the sends fill the buffers and then wait for its close.
TEST(AnsweredConnect, LeavesTheSocketBlockingAndItsSendsWithoutALimit) {
  constexpr int kServerSilentMs = 1500;
  std::unique_ptr<SocketStack> stack = NewPosixSocketStack(kShortLimitMs);
  ScriptedServer server("127.0.0.1", 0, {"wait:" + std::to_string(kServerSilentMs)});
  int32_t error = 0;
  SocketHandle socket = stack->Socket(&error);
  ASSERT_NE(socket, kInvalidSocketHandle) << error;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(stack->Connect(socket, kLoopbackAddress, server.Port()), 0);
  const int flags = fcntl(static_cast<int>(socket), F_GETFL);
  EXPECT_NE(flags, -1);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  const std::string chunk(1 << 20, 'Q');
  // Loopback buffers take a few MiB; the count only bounds a test gone wrong.
  for (int i = 0; i < 256 && error == 0; ++i) {
    stack->Send(socket, chunk.data(), static_cast<int32_t>(chunk.size()), &error);
  }
  const int64_t elapsed_ms = MillisecondsSince(start);
  EXPECT_NE(error, kWsaEwouldblock) << "a send gave up at the connect's limit";
  EXPECT_TRUE(error == kWsaEconnreset || error == kWsaEshutdown) << error;
  EXPECT_GE(elapsed_ms, kServerSilentMs - 100);
  stack->Close(socket);
}

}  // namespace
}  // namespace quorvane::testing
