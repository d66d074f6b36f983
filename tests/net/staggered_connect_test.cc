// A name's several addresses, tried as RFC 8305 says, against servers and
// refusing ports on IPv4 and IPv6 loopback: the first that answers wins and
// the others are closed or never tried, a refusal moves on at once, and when
// all fail the reason is the most telling one. Then the calls a connection's
// way up makes, which stay as they always were for one IPv4 address. The
// addresses that drop connection attempts (Linux's full accept queue) are in
// connect_limit_posix_test.cc.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_socket_stack.h"
#include "net/host_address.h"
#include "net/staggered_connect.h"
#include "net/tcp_client.h"
#include "netbase/exceptions.h"
#include "support/scripted_server.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

IpAddress Literal(const std::string& text) {
  auto address = ParseAddressLiteral(text);
  if (!address) throw std::invalid_argument("not a literal: " + text);
  return *address;
}

struct Endpoint {
  enum Kind { kServes, kRefuses } kind;
  const char* address;
};

struct SeveralRow {
  const char* name;
  std::vector<Endpoint> endpoints;  // the name's addresses, in the resolver's order
  size_t attempts;                  // how many of them the client tried
  const char* failure;              // the message when none answered, else nullptr
};

// Every endpoint listens or refuses on one port, a free one of the first.
class SeveralAddresses : public ::testing::TestWithParam<SeveralRow> {
 protected:
  void SetUp() override {
    uint16_t port = 0;
    OnOneSharedPort([&] {
      port = 0;
      servers_.clear();
      refusing_.clear();
      for (const Endpoint& endpoint : GetParam().endpoints) {
        if (endpoint.kind == Endpoint::kServes) {
          servers_.push_back(std::make_unique<ScriptedServer>(
              endpoint.address, port, std::vector<std::string>{"text:ok;close"}));
          port = servers_.back()->Port();
        } else {
          refusing_.push_back(std::make_unique<RefusingPort>(endpoint.address, port));
          port = refusing_.back()->Port();
        }
      }
    });
    for (const Endpoint& endpoint : GetParam().endpoints) {
      stack_.addresses["several.test"].push_back(Literal(endpoint.address));
    }
    client_.SetHost("several.test");
    client_.SetPort(port);
  }

  FakeSocketStack stack_;
  InstalledSocketStack installed_{stack_};
  std::vector<std::unique_ptr<ScriptedServer>> servers_;
  std::vector<std::unique_ptr<RefusingPort>> refusing_;
  TIdTCPClient client_{nullptr};
};

TEST_P(SeveralAddresses, TheFirstThatAnswersWinsAndARefusalMovesOnAtOnce) {
  const SeveralRow& row = GetParam();
  const Clock::time_point start = Clock::now();
  if (row.failure == nullptr) {
    EXPECT_EQ(client_.ConnectAndReadAll(), "ok");
  } else {
    try {
      client_.ConnectAndReadAll();
      ADD_FAILURE() << "connected";
    } catch (const EIdSocketError& raised) {
      EXPECT_EQ(raised.Message(), row.failure);
    }
  }
  // Refusals take no time: the next address never waits out the delay.
  EXPECT_LT(MillisecondsSince(start), kConnectionAttemptDelayMs);
  std::vector<IpAddress> tried;
  for (size_t i = 0; i < row.attempts; ++i) tried.push_back(Literal(row.endpoints[i].address));
  EXPECT_EQ(stack_.connected_to, tried);
  EXPECT_EQ(stack_.open_sockets, 0);
  for (const auto& server : servers_) EXPECT_EQ(server->Accepted(), 1) << server->Address();
}

const char kRefused[] = "Socket Error # 10061\r\nConnection refused.";

INSTANTIATE_TEST_SUITE_P(
    Rows, SeveralAddresses,
    ::testing::Values(SeveralRow{"FirstAnswersTheRestAreNeverTried",
                                 {{Endpoint::kServes, "::1"}, {Endpoint::kRefuses, "127.0.0.1"}},
                                 1,
                                 nullptr},
                      SeveralRow{"Ipv4FirstRefusesIpv6Answers",
                                 {{Endpoint::kRefuses, "127.0.0.1"}, {Endpoint::kServes, "::1"}},
                                 2,
                                 nullptr},
                      SeveralRow{"Ipv6FirstRefusesIpv4Answers",
                                 {{Endpoint::kRefuses, "::1"}, {Endpoint::kServes, "127.0.0.1"}},
                                 2,
                                 nullptr},
                      SeveralRow{"TwoRefuseTheThirdAnswers",
                                 {{Endpoint::kRefuses, "127.0.0.1"},
                                  {Endpoint::kRefuses, "::1"},
                                  {Endpoint::kServes, "127.0.0.2"}},
                                 3,
                                 nullptr},
                      SeveralRow{"AllRefuse",
                                 {{Endpoint::kRefuses, "::1"}, {Endpoint::kRefuses, "127.0.0.1"}},
                                 2,
                                 kRefused}),
    RowName<SeveralRow>);

// A start that makes the connection at once wins then and there.
TEST(SeveralAddressesAtOnce, TheConnectionMadeByTheStartWins) {
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<RefusingPort> refusing;
  OnOneSharedPort([&] {
    refusing.reset();
    server =
        std::make_unique<ScriptedServer>("127.0.0.1", 0, std::vector<std::string>{"text:ok;close"});
    refusing = std::make_unique<RefusingPort>("::1", server->Port());
  });
  FakeSocketStack stack;
  InstalledSocketStack installed(stack);
  stack.start_connects_at_once = true;
  stack.addresses["several.test"] = {kLoopbackAddress, kIpv6LoopbackAddress};
  TIdTCPClient client(nullptr);
  client.SetHost("several.test");
  client.SetPort(server->Port());
  EXPECT_EQ(client.ConnectAndReadAll(), "ok");
  EXPECT_EQ(stack.connected_to, std::vector<IpAddress>{kLoopbackAddress});
  EXPECT_EQ(stack.open_sockets, 0);
}

struct TellingRow {
  const char* name;
  int32_t earlier, later, kept;
};

class MostTellingError : public ::testing::TestWithParam<TellingRow> {};

TEST_P(MostTellingError, RefusalOverUnreachableOverOtherOverTimeout) {
  EXPECT_EQ(MoreTellingConnectError(GetParam().earlier, GetParam().later), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Codes, MostTellingError,
                         ::testing::Values(TellingRow{"FirstFailure", 0, 10060, 10060},
                                           TellingRow{"RefusalOverTimeout", 10060, 10061, 10061},
                                           TellingRow{"TimeoutAfterRefusal", 10061, 10060, 10061},
                                           TellingRow{"RefusalOverNoRoute", 10065, 10061, 10061},
                                           TellingRow{"NoRouteAfterRefusal", 10061, 10065, 10061},
                                           TellingRow{"NetworkOverTimeout", 10060, 10051, 10051},
                                           TellingRow{"ResetOverTimeout", 10060, 10054, 10054},
                                           TellingRow{"NoRouteOverReset", 10054, 10065, 10065},
                                           TellingRow{"EarlierOnATie", 10051, 10065, 10051},
                                           TellingRow{"EarlierOfTwoOthers", 10047, 10054, 10047}),
                         RowName<TellingRow>);

struct OrderRow {
  const char* name;
  std::vector<const char*> resolved;  // in the resolver's order
  std::vector<const char*> attempted;
};

class AttemptOrderOf : public ::testing::TestWithParam<OrderRow> {};

// RFC 8305 section 4: the resolver's first address, then the families in
// turn, each in the resolver's order; what a family has left comes last.
TEST_P(AttemptOrderOf, InterleavesTheFamiliesAfterTheFirstAddress) {
  std::vector<IpAddress> resolved, attempted;
  for (const char* text : GetParam().resolved) resolved.push_back(Literal(text));
  for (const char* text : GetParam().attempted) attempted.push_back(Literal(text));
  EXPECT_EQ(AttemptOrder(resolved), attempted);
}

INSTANTIATE_TEST_SUITE_P(
    Families, AttemptOrderOf,
    ::testing::Values(
        OrderRow{"Empty", {}, {}},
        OrderRow{"One", {"::1"}, {"::1"}},
        OrderRow{"OneFamilyKeepsItsOrder",
                 {"127.0.0.3", "127.0.0.1", "127.0.0.2"},
                 {"127.0.0.3", "127.0.0.1", "127.0.0.2"}},
        OrderRow{"EightIpv6AheadOfOneIpv4",
                 {"::8", "::7", "::6", "::5", "::4", "::3", "::2", "::1", "127.0.0.1"},
                 {"::8", "127.0.0.1", "::7", "::6", "::5", "::4", "::3", "::2", "::1"}},
        OrderRow{"Ipv4FirstThenTheIpv6",
                 {"127.0.0.1", "127.0.0.2", "::1", "::2"},
                 {"127.0.0.1", "::1", "127.0.0.2", "::2"}},
        OrderRow{"AlreadyAlternating",
                 {"::1", "127.0.0.1", "::2", "127.0.0.2"},
                 {"::1", "127.0.0.1", "::2", "127.0.0.2"}},
        OrderRow{"TheLongerFamilyFinishes",
                 {"::3", "127.0.0.9", "127.0.0.8", "::2", "127.0.0.7", "127.0.0.6"},
                 {"::3", "127.0.0.9", "::2", "127.0.0.8", "127.0.0.7", "127.0.0.6"}}),
    RowName<OrderRow>);

struct CallsRow {
  const char* name;
  const char* host;
  std::vector<IpAddress> answer;  // for "name.test"
  std::vector<std::string> calls;
};

class ConnectionCalls : public ::testing::TestWithParam<CallsRow> {};

// The first socket is IPv4 and bound before the lookup, as it always was;
// one address is a blocking connect on a socket of its family, several a
// staggered one.
TEST_P(ConnectionCalls, AreMadeInThisOrder) {
  std::unique_ptr<ScriptedServer> v4, v6;
  OnOneSharedPort([&] {
    v6.reset();
    v4 =
        std::make_unique<ScriptedServer>("127.0.0.1", 0, std::vector<std::string>{"text:ok;close"});
    v6 = std::make_unique<ScriptedServer>("::1", v4->Port(),
                                          std::vector<std::string>{"text:ok;close"});
  });
  FakeSocketStack stack;
  InstalledSocketStack installed(stack);
  stack.addresses["name.test"] = GetParam().answer;
  TIdTCPClient client(nullptr);
  client.SetHost(GetParam().host);
  client.SetPort(v4->Port());
  client.OpenConnection();
  client.CloseConnection();
  EXPECT_EQ(stack.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ConnectionCalls,
    ::testing::Values(
        CallsRow{"Ipv4Literal", "127.0.0.1", {}, {"socket4", "bind", "connect", "close"}},
        CallsRow{"OneIpv4Address",
                 "name.test",
                 {kLoopbackAddress},
                 {"socket4", "bind", "resolve", "connect", "close"}},
        CallsRow{"Ipv6Literal",
                 "::1",
                 {},
                 {"socket4", "bind", "close", "socket6", "bind", "connect", "close"}},
        CallsRow{"Ipv6LiteralInBrackets",
                 "[::1]",
                 {},
                 {"socket4", "bind", "close", "socket6", "bind", "connect", "close"}},
        CallsRow{"OneIpv6Address",
                 "name.test",
                 {kIpv6LoopbackAddress},
                 {"socket4", "bind", "resolve", "close", "socket6", "bind", "connect", "close"}},
        CallsRow{"TwoAddressesFirstIpv4",
                 "name.test",
                 {kLoopbackAddress, kIpv6LoopbackAddress},
                 {"socket4", "bind", "resolve", "start-connect", "close"}},
        CallsRow{
            "TwoAddressesFirstIpv6",
            "name.test",
            {kIpv6LoopbackAddress, kLoopbackAddress},
            {"socket4", "bind", "resolve", "close", "socket6", "bind", "start-connect", "close"}}),
    RowName<CallsRow>);

}  // namespace
}  // namespace quorvane::testing
