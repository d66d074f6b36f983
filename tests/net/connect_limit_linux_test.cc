// A server that never answers the connection attempt (a firewall that drops
// it) holds a Linux connect for about two minutes; the connect gives up as
// Windows' does, with 10060. Shown against a listener whose accept queue is
// full, with a short limit through the stack's seam; the simulated peer
// holds the 21 s to the millisecond (staggered_connect_test.cc), and the e2e
// suite runs the real 21 s on the real program. Then how a connect ends
// when a signal interrupts its wait, and a server that answers and resets
// before the client has looked.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock_platform.h"
#include "fakes/fake_socket_stack.h"
#include "net/host_address.h"
#include "net/staggered_connect.h"
#include "net/tcp_client.h"
#include "netbase/exceptions.h"
#include "platform/linux/socket_stack_linux.h"
#include "support/full_accept_queue.h"
#include "support/scripted_server.h"
#include "support/stopwatch.h"
#include "support/table_rows.h"
#include "timeclient/id_time.h"

namespace quorvane::testing {
namespace {

using Clock = SteadyClock;

constexpr int32_t kShortLimitMs = 300;
// Past the short limit, well short of the system's own two minutes. Without
// the limit the connect would hang until this closes the listener; its next
// SYN is then refused (10061), so the test fails instead of waiting.
constexpr int kListenerLifetimeMs = 5000;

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

// One attempt, as the client makes it, on a socket of the test's own.
Failure OneAttempt(SocketStack& stack, uint16_t port) {
  int32_t error = 0;
  SocketHandle socket = stack.Socket(AddressFamily::kIpv4, &error);
  if (socket == kInvalidSocketHandle) return {error, SocketErrorMessage(error)};
  try {
    stack.Close(ConnectFirstAnswering(stack, socket, AddressFamily::kIpv4, {kLoopbackAddress},
                                      port, {}));
    ADD_FAILURE() << "connected";
  } catch (const EIdSocketError& raised) {
    return {raised.LastError(), raised.Message()};
  }
  return {};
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
  std::unique_ptr<SocketStack> stack_ = NewLinuxSocketStack(kShortLimitMs);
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
                         ::testing::Values(Row{"OneAttempt", OneAttempt}, Row{"Probe", Probe},
                                           Row{"Exchange", Exchange}),
                         RowName<Row>);

// The program's own stack bounds its connects by 21 s, as Windows' connect
// (3 + 6 + 12 s), for one address and a name's several alike. ConsoleTest's
// unanswered connect waits it out once on the real program.
TEST(AnsweredConnect, TheSystemStacksConnectIsBoundedBy21Seconds) {
  EXPECT_EQ(SystemSocketStack().ConnectGiveUpMs(), 21'000);
}

// The limit is the connect's only: once connected, a send waits as long as
// it takes, as a blocking one does, though the socket was made non-blocking
// for the connect. The server here neither reads nor sends until it closes,
// well past the short limit; the sends fill the buffers and then wait for
// its close.
TEST(AnsweredConnect, LeavesItsSendsWithoutALimit) {
  constexpr int kServerSilentMs = 1500;
  std::unique_ptr<SocketStack> stack = NewLinuxSocketStack(kShortLimitMs);
  ScriptedServer server("127.0.0.1", 0, {"wait:" + std::to_string(kServerSilentMs)});
  int32_t error = 0;
  SocketHandle socket = stack->Socket(AddressFamily::kIpv4, &error);
  ASSERT_NE(socket, kInvalidSocketHandle) << error;
  const Clock::time_point start = Clock::now();
  socket = ConnectFirstAnswering(*stack, socket, AddressFamily::kIpv4, {kLoopbackAddress},
                                 server.Port(), {});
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

// A receive that no wait came before waits as a blocking one would for the
// answer that is not there yet, though the socket is non-blocking: it never
// ends with "would block".
TEST(AnsweredConnect, AReceiveWithoutAWaitWaitsForTheAnswer) {
  constexpr int kAnswerLateMs = 200;
  SocketStack& stack = SystemSocketStack();
  ScriptedServer server("127.0.0.1", 0, {"wait:" + std::to_string(kAnswerLateMs) + ";text:ok"});
  int32_t error = 0;
  SocketHandle socket = stack.Socket(AddressFamily::kIpv4, &error);
  ASSERT_NE(socket, kInvalidSocketHandle) << error;
  socket = ConnectFirstAnswering(stack, socket, AddressFamily::kIpv4, {kLoopbackAddress},
                                 server.Port(), {});
  char answer[8];
  EXPECT_EQ(stack.Receive(socket, answer, sizeof answer, &error), 2) << error;
  EXPECT_EQ(std::string(answer, 2), "ok");
  stack.Close(socket);
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// The count every answer below carries, and how long each wait of the
// tests' own may take.
const std::string kCount("\xE9\x3C\x7F\x00", 4);
constexpr int kStepMs = 5000;

// What a client saw: the connect's code, and when that was 0, the bytes it
// read until the end and the code of that end (0 for the server's close).
struct Seen {
  int32_t connect = -1;
  int64_t connect_ms = 0;
  std::string received;
  int32_t end = -1;
};

// Connects `socket` to 127.0.0.1:`port` as the client does, within the
// stack's limit, and reads what the server sends.
Seen ConnectAndRead(SocketStack& stack, SocketHandle socket, uint16_t port) {
  Seen seen;
  const Clock::time_point start = Clock::now();
  try {
    socket = ConnectFirstAnswering(stack, socket, AddressFamily::kIpv4, {kLoopbackAddress}, port,
                                   {});
    seen.connect = 0;
  } catch (const EIdSocketError& raised) {
    seen.connect = raised.LastError();
    seen.connect_ms = MillisecondsSince(start);
    return seen;  // the attempt closed its socket
  }
  seen.connect_ms = MillisecondsSince(start);
  while (seen.connect == 0 && stack.WaitReadable(socket, kStepMs) == WaitResult::kReady) {
    char piece[64];
    int32_t error = 0;
    const int32_t got = stack.Receive(socket, piece, sizeof piece, &error);
    if (got <= 0) {
      seen.end = got == 0 ? 0 : error;
      break;
    }
    seen.received.append(piece, static_cast<size_t>(got));
  }
  stack.Close(socket);
  return seen;
}

// The state of a TCP socket as the kernel has it (TCP_SYN_SENT, ...).
int TcpState(SocketHandle socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return info.tcpi_state;
}

bool WaitUntil(const std::function<bool()>& done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStepMs);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Sends `bytes` on `connection`, then closes it: with a reset when `reset`.
void AnswerAndClose(int connection, const std::string& bytes, bool reset) {
  ASSERT_GE(connection, 0) << "the held client never came back";
  EXPECT_EQ(send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  if (reset) {
    linger abort_on_close{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }
  close(connection);
}

// A signal that interrupts the wait for a connect, with a handler that holds
// the client as a stop holds a process (Ctrl-Z, a debugger attaching) until
// it is told to go on. The wait then ends with EINTR, and the connection
// goes on being made in the background.
int g_entered[2] = {-1, -1};
int g_go_on[2] = {-1, -1};

extern "C" void HoldUntilToldToGoOn(int) {
  const int saved = errno;
  char byte = 'h';
  if (write(g_entered[1], &byte, 1) == 1) {
    pollfd go_on{g_go_on[0], POLLIN, 0};
    if (poll(&go_on, 1, kStepMs) == 1 && read(g_go_on[0], &byte, 1) != 1) byte = 0;
  }
  errno = saved;
}

// A client thread whose connect the test stops and continues.
class StoppableClient {
 public:
  StoppableClient(SocketStack& stack, uint16_t port) {
    if (pipe(g_entered) != 0 || pipe(g_go_on) != 0) throw std::runtime_error("pipe failed");
    struct sigaction hold {};
    hold.sa_handler = HoldUntilToldToGoOn;  // no SA_RESTART: as a stop, the call ends
    sigemptyset(&hold.sa_mask);
    sigaction(SIGUSR1, &hold, &previous_);
    int32_t error = 0;
    socket_ = stack.Socket(AddressFamily::kIpv4, &error);
    if (socket_ == kInvalidSocketHandle) throw std::runtime_error("socket failed");
    thread_ = std::thread([this, &stack, port] {
      thread_id_ = gettid();
      seen_ = ConnectAndRead(stack, socket_, port);
    });
  }
  StoppableClient(const StoppableClient&) = delete;
  StoppableClient& operator=(const StoppableClient&) = delete;
  ~StoppableClient() {
    GoOn();
    if (thread_.joinable()) thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
    for (int fd : {g_entered[0], g_entered[1], g_go_on[0], g_go_on[1]}) close(fd);
  }

  // Stops the client once it waits for the connection (its SYN sent, the
  // thread asleep); false when it never got there or never stopped.
  bool Stop() {
    const bool waiting = WaitUntil([this] {
      if (thread_id_.load() == 0 || TcpState(socket_) != TCP_SYN_SENT) return false;
      std::ifstream stat("/proc/self/task/" + std::to_string(thread_id_.load()) + "/stat");
      std::string pid, name, state;
      stat >> pid >> name >> state;
      return state == "S";
    });
    if (!waiting) return false;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    pollfd entered{g_entered[0], POLLIN, 0};
    return poll(&entered, 1, kStepMs) == 1;
  }
  // True once the client's socket is in `state`: what the server did has
  // reached it before it goes on.
  bool Reaches(int state) const {
    return WaitUntil([&] { return TcpState(socket_) == state; });
  }
  void GoOn() {
    if (!gone_on_) gone_on_ = write(g_go_on[1], "g", 1) == 1;
  }
  Seen Join() {
    GoOn();
    thread_.join();
    return seen_;
  }

 private:
  struct sigaction previous_ {};
  SocketHandle socket_ = kInvalidSocketHandle;
  std::atomic<pid_t> thread_id_{0};
  bool gone_on_ = false;
  Seen seen_;
  std::thread thread_;
};

// Long enough for the held client's next two SYNs, about 1 s and 3 s after
// its first: the test may be late for the first on a loaded machine.
constexpr int32_t kHeldLimitMs = 5000;

struct HeldRow {
  const char* name;
  // What the listener does while the client is stopped, and the state the
  // client's socket then reaches before it goes on.
  std::function<void(FullAcceptQueue&)> while_stopped;
  int state_at_continue;
  // What the listener does once the client goes on.
  std::function<void(FullAcceptQueue&)> after_continue;
  Seen expected;       // connect_ms: at least this long, when set
  int stopped_ms = 0;  // how long the client stays stopped, at the least
};

void Answers(FullAcceptQueue& queue, bool reset) {
  queue.Admit();
  AnswerAndClose(queue.AcceptAdmitted(kStepMs), kCount, reset);
}

class InterruptedConnect : public ::testing::TestWithParam<HeldRow> {
 protected:
  std::unique_ptr<SocketStack> stack_ = NewLinuxSocketStack(kHeldLimitMs);
};

TEST_P(InterruptedConnect, EndsAsTheServerLeftTheConnection) {
  const HeldRow& row = GetParam();
  FullAcceptQueue held("127.0.0.1", 0);
  ASSERT_TRUE(held.Full());
  StoppableClient client(*stack_, held.Port());
  ASSERT_TRUE(client.Stop()) << "the client never waited in its connect";
  if (row.while_stopped) row.while_stopped(held);
  ASSERT_TRUE(client.Reaches(row.state_at_continue));
  std::this_thread::sleep_for(std::chrono::milliseconds(row.stopped_ms));
  client.GoOn();
  if (row.after_continue) row.after_continue(held);
  const Seen seen = client.Join();

  EXPECT_EQ(seen.connect, row.expected.connect);
  EXPECT_EQ(seen.received, row.expected.received);
  EXPECT_EQ(seen.end, row.expected.end);
  // The time stopped counts against the limit, and nothing waits past it.
  EXPECT_GE(seen.connect_ms, row.expected.connect_ms - 10);
  EXPECT_LT(seen.connect_ms, kHeldLimitMs + 1500);
}

INSTANTIATE_TEST_SUITE_P(
    WhileStopped, InterruptedConnect,
    ::testing::Values(
        // The connection was made: its answer is read, then the reset.
        HeldRow{"AnswersAndResets", [](FullAcceptQueue& q) { Answers(q, true); }, TCP_CLOSE,
                nullptr, Seen{0, 0, kCount, kWsaEconnreset}},
        HeldRow{"AnswersAndCloses", [](FullAcceptQueue& q) { Answers(q, false); }, TCP_CLOSE_WAIT,
                nullptr, Seen{0, 0, kCount, 0}},
        // No byte came before the reset: the connect reports it.
        HeldRow{"ResetsAtOnce",
                [](FullAcceptQueue& q) {
                  q.Admit();
                  AnswerAndClose(q.AcceptAdmitted(kStepMs), "", true);
                },
                TCP_CLOSE, nullptr, Seen{kWsaEconnreset, 0, "", -1}},
        HeldRow{"Refuses", [](FullAcceptQueue& q) { q.Refuse(); }, TCP_CLOSE, nullptr,
                Seen{kWsaEconnrefused, 0, "", -1}},
        // Nothing happens, and the client stays stopped a while: the wait
        // goes on within what is left of the limit.
        HeldRow{"StaysSilent", nullptr, TCP_SYN_SENT, nullptr,
                Seen{kWsaEtimedout, kHeldLimitMs, "", -1}, 2000},
        HeldRow{"AnswersOnceGoneOn", nullptr, TCP_SYN_SENT,
                [](FullAcceptQueue& q) { Answers(q, false); }, Seen{0, 0, kCount, 0}}),
    RowName<HeldRow>);

// Runs `client` on a thread that gets the CPU only when nothing else on it
// wants it (SCHED_IDLE), on one CPU with the server `serve` starts there
// (its thread inherits the CPU and keeps the normal policy): each step the
// server can take comes before the client's next, as on a loaded machine
// where the client loses every race.
template <typename Serve, typename Client>
void StarvedBeside(const Serve& serve, const Client& client) {
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    auto server = serve();
    sched_param none{};
    ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_IDLE, &none), 0);
    client(*server);
  }).join();
}

struct AnswerRow {
  const char* name;
  const char* script;
  int32_t end;
};

class AnswerBeforeTheClientLooks : public ::testing::TestWithParam<AnswerRow> {};

// The server answers and ends the connection as soon as it has it, while
// the client has yet to look at its connect: the answer is the client's.
TEST_P(AnswerBeforeTheClientLooks, IsRead) {
  // A limit far from anything a starved client could take.
  std::unique_ptr<SocketStack> stack = NewLinuxSocketStack(kHeldLimitMs);
  Seen seen;
  StarvedBeside(
      [&] {
        return std::make_unique<ScriptedServer>("127.0.0.1", 0,
                                                std::vector<std::string>{GetParam().script});
      },
      [&](ScriptedServer& server) {
        int32_t error = 0;
        SocketHandle socket = stack->Socket(AddressFamily::kIpv4, &error);
        ASSERT_NE(socket, kInvalidSocketHandle) << error;
        seen = ConnectAndRead(*stack, socket, server.Port());
      });
  EXPECT_EQ(seen.connect, 0);
  EXPECT_EQ(seen.received, kCount);
  EXPECT_EQ(seen.end, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, AnswerBeforeTheClientLooks,
    ::testing::Values(AnswerRow{"AnswersAndResets", "hex:E93C7F00;reset", kWsaEconnreset},
                      AnswerRow{"AnswersAndCloses", "hex:E93C7F00;close", 0}),
    RowName<AnswerRow>);

// A name whose addresses drop connection attempts (full accept queues), on
// IPv4 and IPv6 loopback, beside one that answers or refuses, all on one
// port. The next address starts 250 ms after an attempt that hears nothing;
// the whole stays within the stack's limit, and a refusal is the reason
// over a time-out.
struct DroppingRow {
  const char* name;
  std::vector<std::string> endpoints;  // "drops ADDRESS", "serves ADDRESS", "refuses ADDRESS"
  const char* failure;                 // nullptr: the server answers
  int64_t least_ms, most_ms;           // when the outcome came: [least, most)
};

constexpr int32_t kDroppingLimitMs = 1000;

class DroppingAddresses : public ::testing::TestWithParam<DroppingRow> {};

TEST_P(DroppingAddresses, TheNextStartsAfterTheDelayAndAllEndWithinTheLimit) {
  std::unique_ptr<SocketStack> stack = NewLinuxSocketStack(kDroppingLimitMs);
  FakeSocketStack fake(*stack);
  InstalledSocketStack installed(fake);
  uint16_t port = 0;
  std::vector<std::unique_ptr<FullAcceptQueue>> dropping;
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<RefusingPort> refusing;
  for (const std::string& endpoint : GetParam().endpoints) {
    const std::string kind = endpoint.substr(0, endpoint.find(' '));
    const std::string address = endpoint.substr(endpoint.find(' ') + 1);
    if (kind == "drops") {
      dropping.push_back(std::make_unique<FullAcceptQueue>(address, port, kListenerLifetimeMs));
      ASSERT_TRUE(dropping.back()->Full());
      port = dropping.back()->Port();
    } else if (kind == "serves") {
      server = std::make_unique<ScriptedServer>(address, port,
                                                std::vector<std::string>{"text:ok;close"});
    } else {
      refusing = std::make_unique<RefusingPort>(address, port);
    }
    fake.addresses["several.test"].push_back(*ParseAddressLiteral(address));
  }
  TIdTCPClient client(nullptr);
  client.SetHost("several.test");
  client.SetPort(port);
  const Clock::time_point start = Clock::now();
  if (GetParam().failure == nullptr) {
    EXPECT_EQ(client.ConnectAndReadAll(), "ok");
  } else {
    try {
      client.OpenConnection();
      ADD_FAILURE() << "connected";
    } catch (const EIdSocketError& raised) {
      EXPECT_EQ(raised.Message(), GetParam().failure);
    }
  }
  const int64_t elapsed_ms = MillisecondsSince(start);
  EXPECT_GE(elapsed_ms, GetParam().least_ms);
  EXPECT_LT(elapsed_ms, GetParam().most_ms);
  EXPECT_EQ(fake.connected_to, fake.addresses["several.test"]);  // every one tried, in order
  EXPECT_EQ(fake.open_sockets, 0);
  if (server) {
    EXPECT_EQ(server->Accepted(), 1);
  }
}

// On the real stack, addresses that drop the attempts and the ones beside
// them: the answer comes once the delays have passed and before the limit
// would have ended the attempts. Every case of the table, to the
// millisecond, is ConnectTable's on the simulated peer
// (staggered_connect_test.cc).
INSTANTIATE_TEST_SUITE_P(
    Rows, DroppingAddresses,
    ::testing::Values(DroppingRow{"Ipv4DropsIpv6Answers",
                                  {"drops 127.0.0.1", "serves ::1"},
                                  nullptr,
                                  250,
                                  kDroppingLimitMs},
                      DroppingRow{"TwoDropTheThirdAnswers",
                                  {"drops 127.0.0.1", "drops ::1", "serves 127.0.0.2"},
                                  nullptr,
                                  2 * 250,
                                  kDroppingLimitMs},
                      DroppingRow{"DropsThenRefusesTheRefusalIsTheReason",
                                  {"drops 127.0.0.1", "refuses ::1"},
                                  "Socket Error # 10061\r\nConnection refused.",
                                  kDroppingLimitMs,
                                  kDroppingLimitMs + 750}),
    RowName<DroppingRow>);

}  // namespace
}  // namespace quorvane::testing
