// The TCP client and connection. The probe (read until the server closes)
// with its two bounds, over the two peers of the exchange tables; the open,
// the connection's reads and the state between exchanges on loopback. What
// each failure raises on the exchange's own path (refused, unknown host, no
// socket, already connected) is in the exchange table of
// timeclient/id_time_test.cc.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "fakes/fake_socket_stack.h"
#include "net/tcp_client.h"
#include "netbase/exceptions.h"
#include "support/exchange_peer.h"
#include "support/expect_raises.h"
#include "support/scripted_server.h"
#include "support/stopwatch.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

// --- the probe, over both peers ----------------------------------------------

constexpr int32_t kUnchanged = -1000;  // a limit the row leaves as the client has it

struct ProbeRow {
  const char* name;
  Where where;
  std::string script;
  std::string answer;                // when nothing is raised
  const char* class_name = nullptr;  // what is raised; nullptr: nothing
  const char* message = "";
  // The time the probe took, ms (rows on the simulated peer only); -1: not
  // looked at.
  // The probe's own bound counts on this machine's clock: the lower bound
  // gives way by as much as that clock moved during the probe.
  int64_t min_elapsed_ms = -1;
  int64_t max_elapsed_ms = -1;
  int32_t time_limit_ms = kUnchanged;
  int64_t size_limit = kUnchanged;
  int32_t read_timeout = 0;
};

class Probe : public ::testing::TestWithParam<std::tuple<Peer, ProbeRow>> {
 protected:
  static const ProbeRow& row() { return std::get<1>(GetParam()); }

  std::unique_ptr<ExchangePeer> peer_ = std::get<0>(GetParam()).make();
  FakeSocketStack stack_{peer_->Stack()};
  InstalledSocketStack installed_{stack_};
  TIdTCPClient client_{nullptr};
};

TEST_P(Probe, CollectsEverythingUntilTheServerClosesWithinItsBounds) {
  if (row().script.find("reset") != std::string::npos && !peer_->ResetsReachTheClient()) {
    GTEST_SKIP() << "wine's Winsock reports a reset as an orderly close";
  }
  client_.SetHost(peer_->Host());
  client_.SetPort(peer_->Serve({row().script}));
  client_.SetProbeLimits(
      row().time_limit_ms == kUnchanged ? client_.ProbeTimeLimit() : row().time_limit_ms,
      row().size_limit == kUnchanged ? client_.ProbeSizeLimit() : row().size_limit);
  client_.SetReadTimeout(row().read_timeout);
  const SteadyClock::time_point start = SteadyClock::now();
  if (row().class_name == nullptr) {
    EXPECT_EQ(client_.ConnectAndReadAll(), row().answer);
  } else {
    EXPECT_EQ(ExpectRaises<EIdException>([&] { client_.ConnectAndReadAll(); }, row().message),
              row().class_name);
  }
  // Whole ms: the wait asked for is the time left rounded up, so it falls
  // short of the bound by at most the whole ms this clock moved.
  const int64_t this_clock_ms = MillisecondsSince(start);
  if (row().min_elapsed_ms >= 0) {
    EXPECT_GE(peer_->ElapsedMs(), row().min_elapsed_ms - this_clock_ms);
  }
  if (row().max_elapsed_ms >= 0) {
    EXPECT_LE(peer_->ElapsedMs(), row().max_elapsed_ms);
  }
  // Closed on every way out.
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.IOHandler(), nullptr);
  EXPECT_EQ(stack_.open_sockets, 0);
  EXPECT_EQ(peer_->Accepted(), 1);
}

const std::string kSixtyFourKiB(65536, 'x');
constexpr const char* kMoreThanSixtyFourKiB =
    "The server sent more than 65536 bytes without closing the connection.";

const ProbeRow kProbeRows[] = {
    {"FourBytes", kBoth, "hex:E93C7F00;close", std::string("\xE9\x3C\x7F\x00", 4)},
    {"ClosesAtOnce", kBoth, "close", ""},
    {"InPieces", kBoth, "text:ab;wait:100;text:cd;wait:100;text:ef;close", "abcdef"},
    {"AfterAPause", kBoth, "wait:300;text:late;close", "late"},
    // The probe's size bound is 64 KiB: that much is taken, one byte more is not.
    {"SixtyFourKiBIsTaken", kBoth, "text:" + kSixtyFourKiB + ";close", kSixtyFourKiB},
    {"OneByteMoreIsTooLong", kBoth, "text:" + kSixtyFourKiB + "y;silence:5000", "",
     "EIdResponseTooLong", kMoreThanSixtyFourKiB},
    // Its time bound is 10 s, by this machine's clock: an answer just inside
    // it is taken, a silent server is given up at it.
    {"AnswerJustInsideTenSeconds", kSimulatedOnly, "wait:9900;text:late;close", "late", nullptr,
     "", 9900, 9900},
    {"SilentServerGivenUpAtTenSeconds", kSimulatedOnly, "silence:20000", "", "EIdReadTimeout",
     "Read Timeout", 10000, 10000},
    {"Reset", kBoth, "wait:100;reset", "", "EIdSocketError",
     "Socket Error # 10054\r\nConnection reset by peer."},
    // Limits of the caller's: one of 0 or below turns that bound off, one of
    // 1 still bounds; ReadTimeout above 0 bounds each wait besides.
    {"SizeLimitTakesThatMany", kSimulatedOnly, "text:0123456789;close", "0123456789", nullptr, "",
     -1, -1, kUnchanged, 10},
    {"SizeLimitRefusesOneMore", kSimulatedOnly, "text:0123456789A;close", "",
     "EIdResponseTooLong", "The server sent more than 10 bytes without closing the connection.",
     -1, -1, kUnchanged, 10},
    {"LimitsOfZeroTurnTheBoundsOff", kSimulatedOnly,
     "wait:60000;text:" + kSixtyFourKiB + kSixtyFourKiB + ";close", kSixtyFourKiB + kSixtyFourKiB,
     nullptr, "", 60000, 60000, 0, 0},
    {"TimeLimitOfOne", kSimulatedOnly, "wait:300;text:a;close", "", "EIdReadTimeout",
     "Read Timeout", 0, 1, 1},
    {"SizeLimitOfOne", kSimulatedOnly, "text:ab;close", "", "EIdResponseTooLong",
     "The server sent more than 1 bytes without closing the connection.", -1, -1, kUnchanged, 1},
    {"ReadTimeoutOfOneWithoutLimits", kSimulatedOnly, "wait:300;text:a;close", "",
     "EIdReadTimeout", "Read Timeout", 1, 1, 0, 0, 1},
    {"ReadTimeoutBoundsEachWait", kSimulatedOnly, "silence:20000", "", "EIdReadTimeout",
     "Read Timeout", 200, 200, kUnchanged, kUnchanged, 200},
};
INSTANTIATE_TEST_SUITE_P(Scripts, Probe, ::testing::ValuesIn(OnPeers(kProbeRows)),
                         PeerAndRowName());

// --- on loopback ---------------------------------------------------------------

class TcpClient : public ::testing::Test {
 protected:
  // Serves the scripts on 127.0.0.1 and points the client at it.
  ScriptedServer& Serve(const std::vector<std::string>& scripts) {
    server_ = std::make_unique<ScriptedServer>("127.0.0.1", 0, scripts);
    client_.SetHost("127.0.0.1");
    client_.SetPort(server_->Port());
    return *server_;
  }

  FakeSocketStack stack_;
  InstalledSocketStack installed_{stack_};
  std::unique_ptr<ScriptedServer> server_;
  TIdTCPClient client_{nullptr};
  RefusingPort refusing_;  // a port on 127.0.0.1 where nothing listens
};

// On the real clock: the limit is the whole probe's, so a server that
// never lets one read wait long is given up all the same.
TEST_F(TcpClient, ProbeTimeLimitCoversTheWholeExchangeNotEachRead) {
  std::string trickle;
  for (int i = 0; i < 50; ++i) trickle += "text:x;wait:100;";
  Serve({trickle});
  client_.SetProbeLimits(500, client_.ProbeSizeLimit());
  const SteadyClock::time_point start = SteadyClock::now();
  ExpectRaises<EIdReadTimeout>([&] { client_.ConnectAndReadAll(); }, "Read Timeout");
  EXPECT_LT(MillisecondsSince(start), 500 + 1500);
}

TEST_F(TcpClient, ProbeStopsAServerThatStreamsPastTheSizeLimit) {
  ScriptedServer& server = Serve({"stream:10000"});
  const SteadyClock::time_point start = SteadyClock::now();
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdResponseTooLong);
  EXPECT_LT(MillisecondsSince(start), 5000);
  EXPECT_FALSE(client_.Connected());
  // The server notices the client going well before its own 10 s.
  ASSERT_TRUE(server.WaitServed(1, 5000));
  EXPECT_EQ(server.Events()[0].back(), "closed");
}

TEST_F(TcpClient, ARefusedConnectLeavesTheHandlerUntilClose) {
  client_.SetHost("127.0.0.1");
  client_.SetPort(refusing_.Port());
  EXPECT_THROW(client_.OpenConnection(), EIdSocketError);
  EXPECT_FALSE(client_.Connected());
  EXPECT_NE(client_.IOHandler(), nullptr);
  client_.CloseConnection();
  EXPECT_EQ(client_.IOHandler(), nullptr);
}

TEST_F(TcpClient, OpenWhileConnectedIsRefusedAndTheOpenConnectionStays) {
  Serve({"silence:5000"});
  client_.OpenConnection();
  EXPECT_THROW(client_.OpenConnection(), EIdAlreadyConnected);
  EXPECT_TRUE(client_.Connected());
  client_.CloseConnection();
  EXPECT_FALSE(client_.Connected());
  client_.CloseConnection();  // nothing open: no effect
  EXPECT_EQ(client_.IOHandler(), nullptr);
  ASSERT_TRUE(server_->WaitServed(1, 5000));
  EXPECT_EQ(server_->Accepted(), 1);
}

TEST_F(TcpClient, BindsToBoundIPAndResolvesTheHostThroughTheStack) {
  stack_.addresses["time.test"] = {kLoopbackAddress};
  ScriptedServer& server = Serve({"text:ok;close"});
  client_.SetHost("time.test");
  client_.SetBoundIP("127.0.0.1");
  EXPECT_EQ(client_.ConnectAndReadAll(), "ok");
  EXPECT_EQ(stack_.looked_up, std::vector<std::string>{"time.test"});
  EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(TcpClient, AnUnknownHostIsNeverDialled) {
  client_.SetHost("no-such-host.test");
  client_.SetPort(37);
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdSocketError);
  EXPECT_TRUE(stack_.connected_to.empty());
}

TEST_F(TcpClient, ReadsAfterThePeerClosedAndWithoutAConnection) {
  // Not connected at all, and no close seen.
  EXPECT_FALSE(client_.ClosedGracefully());
  EXPECT_THROW(client_.FillInputBuffer(true, 0, true), EIdNotConnected);
  EXPECT_EQ(client_.FillInputBuffer(false, 0, true), 0);

  Serve({"text:ab;close"});
  client_.OpenConnection();
  EXPECT_EQ(client_.FillInputBuffer(true, 2000, true), 2);
  // The close with bytes buffered: no exception, the socket closes, the flag is set.
  EXPECT_EQ(client_.FillInputBuffer(true, 2000, true), 0);
  EXPECT_TRUE(client_.ClosedGracefully());
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.FillInputBuffer(true, 2000, true), 0);  // bytes still buffered
  client_.CloseConnection();
  EXPECT_EQ(client_.InputBuffer(), "ab");  // the close keeps the buffer

  Serve({"close"});
  client_.OpenConnection();
  EXPECT_EQ(client_.InputBufferSize(), 0);  // the open empties it
  EXPECT_FALSE(client_.ClosedGracefully());
  ExpectRaises<EIdConnClosedGracefully>([&] { client_.FillInputBuffer(true, 2000, true); },
                                        "Connection Closed Gracefully.");
  EXPECT_THROW(client_.FillInputBuffer(true, 2000, true), EIdConnClosedGracefully);
  EXPECT_EQ(client_.FillInputBuffer(false, 2000, true), 0);
}

TEST_F(TcpClient, ReceivesAtMostRecvBufferSizeAndFiltersOnlyWhenAsked) {
  Serve({"hex:C1C2C3;close"});
  client_.SetRecvBufferSize(2);
  client_.OpenConnection();
  ASSERT_EQ(client_.FillInputBuffer(true, 2000, true), 2);
  EXPECT_EQ(client_.InputBuffer(), "\xC1\xC2");
  client_.SetASCIIFilter(true);
  ASSERT_EQ(client_.FillInputBuffer(true, 2000, true), 1);
  EXPECT_EQ(client_.InputBuffer(), "\xC1\xC2\x43");
}

TEST_F(TcpClient, TakeCardinalReadsNetworkOrderOrHostOrderAndWaitsForMissingBytes) {
  Serve({"hex:0102;wait:150;hex:0304A1A2A3A4;close"});
  client_.OpenConnection();
  ASSERT_EQ(client_.FillInputBuffer(true, 2000, true), 2);
  EXPECT_EQ(client_.TakeCardinal(true), 0x01020304u);  // read the other two first
  const uint32_t host_order = client_.TakeCardinal(false);
  const unsigned char expected[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_EQ(std::memcmp(&host_order, expected, 4), 0);
  EXPECT_EQ(client_.InputBufferSize(), 0);
}

TEST_F(TcpClient, RecvBufferSizeBelowOneTakesOneByte) {
  Serve({"hex:C1C2;close"});
  client_.SetRecvBufferSize(0);
  stack_.wait_for_data_after_connect_ms = 5000;  // both bytes are there for the first receive
  client_.OpenConnection();
  ASSERT_EQ(client_.FillInputBuffer(true, 2000, true), 1);
  EXPECT_EQ(client_.InputBuffer(), "\xC1");
}

TEST_F(TcpClient, AnAbortedReceiveAfterBufferedBytesClosesAndReturnsZero) {
  Serve({"hex:E93C;wait:100;hex:7F00;silence:2000"});
  stack_.receive_error = 10053;
  stack_.failing_receive = 2;
  client_.OpenConnection();
  ASSERT_EQ(client_.FillInputBuffer(true, 2000, true), 2);
  EXPECT_EQ(client_.FillInputBuffer(true, 2000, true), 0);
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.FillInputBuffer(true, 2000, true), 0);  // ended: no wait, no exception
  EXPECT_EQ(client_.InputBuffer(), "\xE9\x3C");
}

TEST_F(TcpClient, TakeCardinalWaitsForTheFourthByte) {
  Serve({"hex:010203;wait:150;hex:04;close"});
  client_.OpenConnection();
  ASSERT_EQ(client_.FillInputBuffer(true, 2000, true), 3);
  EXPECT_EQ(client_.TakeCardinal(true), 0x01020304u);
  EXPECT_EQ(client_.InputBufferSize(), 0);
}

TEST_F(TcpClient, TakeCardinalRaisesWhenTheServerClosesShortOfFourBytes) {
  Serve({"hex:0102;close"});
  client_.OpenConnection();
  auto taken = std::async(std::launch::async, [this] {
    try {
      client_.TakeCardinal(true);
      return std::string("no exception");
    } catch (const EIdConnClosedGracefully& raised) {
      return raised.Message();
    }
  });
  if (taken.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The read loop never ends; nothing can stop its thread, so end here.
    std::fputs("TakeCardinal still reading 5 s after the server closed\n", stderr);
    std::_Exit(1);
  }
  EXPECT_EQ(taken.get(), "Connection Closed Gracefully.");
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.InputBuffer(), "\x01\x02");
}

}  // namespace
}  // namespace quorvane::testing
