// The POSIX backend's host-name lookup with the real resolver, inside the
// private namespaces of quorvane_private_resolver (run without its name
// server): a name from its hosts file, and the two ways a lookup fails (the
// name server says there is no such name, or there is no name server).
// Linux only.
#include <gmock/gmock.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "net/tcp_client.h"
#include "netbase/exceptions.h"
#include "platform/socket_stack.h"
#include "support/name_server.h"
#include "support/scripted_server.h"

namespace quorvane::testing {
namespace {

constexpr Ipv4Address kPeerAddress = 0x7F000005;  // 127.0.0.5, from the private hosts file

class PrivateResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUORVANE_PRIVATE_RESOLVER") == nullptr) {
      GTEST_SKIP() << "needs the private namespaces of quorvane_private_resolver, so that no "
                      "lookup leaves this machine";
    }
  }
  SocketStack& stack_ = SystemSocketStack();
};

TEST_F(PrivateResolver, FindsANameOfTheHostsFileAndConnectsThere) {
  std::vector<IpAddress> addresses;
  ASSERT_EQ(stack_.Resolve("quorvane-peer.test", &addresses), 0);
  EXPECT_EQ(addresses, std::vector<IpAddress>{kPeerAddress});

  ScriptedServer server("127.0.0.5", 0, std::vector<std::string>{"text:ok;close"});
  TIdTCPClient client(nullptr);
  client.SetHost("quorvane-peer.test");
  client.SetPort(server.Port());
  EXPECT_EQ(client.ConnectAndReadAll(), "ok");
}

TEST_F(PrivateResolver, NoSuchNameIsHostNotFound) {
  NxDomainServer name_server;
  ASSERT_TRUE(name_server.Listening());
  std::vector<IpAddress> addresses;
  EXPECT_EQ(stack_.Resolve("nowhere.quorvane.test", &addresses), kWsaHostNotFound);
  // The query reached the server as the name it was given.
  EXPECT_THAT(name_server.Names(), ::testing::Contains("nowhere.quorvane.test"));
  EXPECT_THAT(name_server.Names(), ::testing::Each("nowhere.quorvane.test"));
}

TEST_F(PrivateResolver, NoNameServerIsTryAgain) {
  std::vector<IpAddress> addresses;
  EXPECT_EQ(stack_.Resolve("nowhere.quorvane.test", &addresses), kWsaTryAgain);
}

}  // namespace
}  // namespace quorvane::testing
