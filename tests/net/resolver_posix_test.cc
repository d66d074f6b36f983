// The POSIX backend's host-name lookup with the real resolver, inside the
// private namespace of private_resolver.sh: a name from its hosts file, and
// the two ways a lookup fails (the name server says there is no such name, or
// there is no name server). Linux only.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "net/tcp_client.h"
#include "netbase/exceptions.h"
#include "platform/socket_stack.h"
#include "support/scripted_server.h"

namespace quorvane::testing {
namespace {

constexpr Ipv4Address kPeerAddress = 0x7F000005;  // 127.0.0.5, from the private hosts file

// A name server on 127.0.0.1:53 that answers every query "no such name"
// (RCODE 3), for as long as it lives.
class NoSuchNameServer {
 public:
  NoSuchNameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopbackAddress);
    address.sin_port = htons(53);
    listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  NoSuchNameServer(const NoSuchNameServer&) = delete;
  NoSuchNameServer& operator=(const NoSuchNameServer&) = delete;
  ~NoSuchNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool Listening() const { return listening_; }

 private:
  void Serve() {
    // At most 600 slices of 50 ms (30 s): it never outlives its test by much.
    for (int slice = 0; slice < 600 && !stop_; ++slice) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in peer{};
      socklen_t peer_length = sizeof peer;
      ssize_t length =
          recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
      if (length < 12) continue;
      query[2] =
          static_cast<unsigned char>(0x80 | (query[2] & 0x79));  // a response, same opcode and RD
      query[3] = 0x83;                            // recursion available, RCODE 3: no such name
      for (int i = 6; i < 12; ++i) query[i] = 0;  // no answer, authority or extra records
      sendto(fd_, query, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&peer),
             peer_length);
    }
  }

  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PrivateResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUORVANE_PRIVATE_RESOLVER") == nullptr) {
      GTEST_SKIP() << "needs the private namespace of private_resolver.sh, so that no lookup "
                      "leaves this machine";
    }
  }
  SocketStack& stack_ = SystemSocketStack();
};

TEST_F(PrivateResolver, FindsANameOfTheHostsFileAndConnectsThere) {
  Ipv4Address address = 0;
  ASSERT_EQ(stack_.Resolve("quorvane-peer.test", &address), 0);
  EXPECT_EQ(address, kPeerAddress);

  ScriptedServer server("127.0.0.5", 0, std::vector<std::string>{"text:ok;close"});
  TIdTCPClient client(nullptr);
  client.SetHost("quorvane-peer.test");
  client.SetPort(server.Port());
  EXPECT_EQ(client.ConnectAndReadAll(), "ok");
}

TEST_F(PrivateResolver, NoSuchNameIsHostNotFound) {
  NoSuchNameServer name_server;
  ASSERT_TRUE(name_server.Listening());
  Ipv4Address address = 0;
  EXPECT_EQ(stack_.Resolve("nowhere.quorvane.test", &address), kWsaHostNotFound);

  TIdTCPClient client(nullptr);
  client.SetHost("nowhere.quorvane.test");
  try {
    client.OpenConnection();
    FAIL() << "connected";
  } catch (const EIdSocketError& raised) {
    EXPECT_EQ(raised.Message(), "Socket Error # 11001\r\nHost not found.");
  }
}

TEST_F(PrivateResolver, NoNameServerIsTryAgain) {
  Ipv4Address address = 0;
  EXPECT_EQ(stack_.Resolve("nowhere.quorvane.test", &address), kWsaTryAgain);
}

}  // namespace
}  // namespace quorvane::testing
