// The real Linux program against servers on IPv6 and IPv4 loopback, named by
// a literal or by names of a private hosts file. Run inside the private
// network and mount namespaces of quorvane_private_resolver (one ctest
// entry), so [::1]:37 is this suite's own and no lookup leaves the machine.
// The hosts file (tests/e2e/CMakeLists.txt) names:
//   six.test      ::1
//   refuses.test  ::1, 127.0.0.2   (the resolver puts ::1 first, RFC 6724)
//   drops.test    ::1, 127.0.0.3
//   fails.test    ::1, 127.0.0.4
//   eight.test    2001:db8::1 to ::8 (on lo), 127.0.0.5 (IPv6 first)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "e2e/program_runner.h"
#include "platform/socket_stack.h"
#include "support/full_accept_queue.h"
#include "support/scripted_server.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr uint16_t kTimePort = 37;

class InPrivateNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUORVANE_PRIVATE_RESOLVER") == nullptr) {
      GTEST_SKIP() << "needs the private namespaces and hosts file of quorvane_private_resolver";
    }
  }
};

// What is on an address's port 37 for a row.
struct Listener {
  enum Kind { kServes, kDrops } kind;  // nothing listening: the connect is refused
  const char* address;
};

struct AddressCase {
  const char* name;
  const char* server;  // the argument
  std::vector<Listener> listeners;
  double max_seconds;
  double min_seconds = 0;
  // net.ipv6.bindv6only=1 in this namespace for the run: every IPv6 socket
  // starts with IPV6_V6ONLY on, as on Windows.
  bool v6only_by_default = false;
};

// Sets this network namespace's net.ipv6.bindv6only for the life of the
// object and puts the earlier value back.
class BindV6Only {
 public:
  explicit BindV6Only(bool on) {
    if (!on) return;
    earlier_ = Read();
    Write("1");
  }
  ~BindV6Only() {
    if (!earlier_.empty()) Write(earlier_);
  }
  BindV6Only(const BindV6Only&) = delete;
  BindV6Only& operator=(const BindV6Only&) = delete;
  static std::string Read() {
    std::ifstream in(kPath);
    std::string value;
    in >> value;
    return value;
  }

 private:
  static constexpr const char* kPath = "/proc/sys/net/ipv6/bindv6only";
  static void Write(const std::string& value) { std::ofstream(kPath) << value << '\n'; }
  std::string earlier_;
};

class ReachesTheServer : public InPrivateNamespaces,
                         public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ReachesTheServer, AndSetsTheClock) {
  const AddressCase& c = GetParam();
  std::unique_ptr<ScriptedServer> server;
  std::vector<std::unique_ptr<FullAcceptQueue>> dropping;
  for (const Listener& listener : c.listeners) {
    if (listener.kind == Listener::kServes) {
      server = std::make_unique<ScriptedServer>(listener.address, kTimePort,
                                                std::vector<std::string>{"time;close"});
    } else {
      dropping.push_back(std::make_unique<FullAcceptQueue>(listener.address, kTimePort));
      ASSERT_TRUE(dropping.back()->Full());
    }
  }
  const BindV6Only v6only(c.v6only_by_default);
  if (c.v6only_by_default) {
    ASSERT_EQ(BindV6Only::Read(), "1");
  }
  const int64_t server_time = static_cast<int64_t>(Rfc868Now()) - kRfc868ToUnixSeconds;
  RunOutcome run = RunSafely({.arguments = {c.server}});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, ":o)\n");
  EXPECT_TRUE(IsSteppedLine(run.err, run, c.server));
  EXPECT_TRUE(server->WaitServed(2, 2000));
  EXPECT_EQ(server->Accepted(), 2);  // the probe and the exchange, both on the address that answers
  EXPECT_GE(run.seconds, c.min_seconds);
  EXPECT_LT(run.seconds, c.max_seconds);
  ASSERT_THAT(run.clock_calls, SizeIs(1));
  EXPECT_NEAR(static_cast<double>(run.clock_calls[0].requested_seconds),
              static_cast<double>(server_time), 1);
  for (const auto& queue : dropping) EXPECT_TRUE(queue->Full());  // nothing else got in
}

// A first address that drops the attempts costs each of the two connections
// the 250 ms before the next address starts, no more: ":o)" within a second.
const AddressCase kAddressCases[] = {
    {"Ipv6Literal", "::1", {{Listener::kServes, "::1"}}, 2.0},
    {"Ipv6LiteralInBrackets", "[::1]", {{Listener::kServes, "::1"}}, 2.0},
    {"Ipv6OnlyName", "six.test", {{Listener::kServes, "::1"}}, 2.0},
    {"FirstAddressRefusesTheSecondAnswers",
     "refuses.test",
     {{Listener::kServes, "127.0.0.2"}},
     2.0},
    {"FirstAddressDropsTheSecondAnswers",
     "drops.test",
     {{Listener::kDrops, "::1"}, {Listener::kServes, "127.0.0.3"}},
     1.0,
     0.5},
    // RFC 8305 section 4: after the first IPv6 address the IPv4 one comes
    // next, so eight dead IPv6 addresses cost each connection one 250 ms
    // step, not eight (4 s for the run).
    {"EightDeadIpv6AheadOfALiveIpv4",
     "eight.test",
     {{Listener::kDrops, "2001:db8::1"},
      {Listener::kDrops, "2001:db8::2"},
      {Listener::kDrops, "2001:db8::3"},
      {Listener::kDrops, "2001:db8::4"},
      {Listener::kDrops, "2001:db8::5"},
      {Listener::kDrops, "2001:db8::6"},
      {Listener::kDrops, "2001:db8::7"},
      {Listener::kDrops, "2001:db8::8"},
      {Listener::kServes, "127.0.0.5"}},
     1.0,
     0.5},
    // A v4-mapped literal is the IPv4 address it maps: it connects over IPv4
    // where an IPv6 socket could not reach it (IPV6_V6ONLY on by default).
    {"MappedIpv4LiteralWithV6OnlyByDefault",
     "::ffff:127.0.0.6",
     {{Listener::kServes, "127.0.0.6"}},
     2.0,
     0,
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, ReachesTheServer, ::testing::ValuesIn(kAddressCases),
                         RowName<AddressCase>);

// Every address fails: [::1] refuses, 127.0.0.4 drops the attempts until the
// 21 s limit. The reason names the refusal, which tells more than a timeout.
TEST_F(InPrivateNamespaces, EveryAddressFailingNamesTheMostTellingReason) {
  FullAcceptQueue silent("127.0.0.4", kTimePort);
  ASSERT_TRUE(silent.Full());
  RunOutcome run = RunSafely({.arguments = {"fails.test"}, .deadline_ms = 40'000});
  const double limit_seconds = kConnectGiveUpMs / 1000.0;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, ":o(\n");
  EXPECT_EQ(run.err, "quorvane: fails.test: Socket Error # 10061 Connection refused.\n");
  EXPECT_GE(run.seconds, limit_seconds);
  EXPECT_LT(run.seconds, limit_seconds + 3);
  EXPECT_THAT(run.clock_calls, IsEmpty());
}

}  // namespace
}  // namespace quorvane::testing
