// The TCP client and connection against a scripted server on loopback: the
// probe (read until the server closes) with its two bounds, the open and its
// failures, and the connection state between exchanges.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_socket_stack.h"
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

struct ProbeRow {
  const char* name;
  const char* script;
  std::string answer;
};

class ProbeAnswers : public TcpClient, public ::testing::WithParamInterface<ProbeRow> {};

TEST_P(ProbeAnswers, CollectEverythingUntilTheServerCloses) {
  ScriptedServer& server = Serve({GetParam().script});
  EXPECT_EQ(client_.ConnectAndReadAll(), GetParam().answer);
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.IOHandler(), nullptr);
  EXPECT_EQ(server.Accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ProbeAnswers,
    ::testing::Values(
        ProbeRow{"FourBytes", "hex:E93C7F00;close", std::string("\xE9\x3C\x7F\x00", 4)},
        ProbeRow{"ClosesAtOnce", "close", ""},
        ProbeRow{"InPieces", "text:ab;wait:100;text:cd;wait:100;text:ef;close", "abcdef"},
        ProbeRow{"AfterAPause", "wait:300;text:late;close", "late"}),
    RowName<ProbeRow>);

TEST_F(TcpClient, ProbeGivesUpOnASilentServerAtItsTimeLimit) {
  Serve({"silence:10000"});
  client_.SetProbeLimits(400, TIdTCPClient::kProbeSizeLimit);
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdReadTimeout);
  EXPECT_GE(MillisecondsSince(start), 390);
  EXPECT_LT(MillisecondsSince(start), 400 + 1500);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClient, ProbeTimeLimitCoversTheWholeExchangeNotEachRead) {
  // A byte every 100 ms never lets one read wait long, yet the probe ends.
  std::string trickle;
  for (int i = 0; i < 50; ++i) trickle += "text:x;wait:100;";
  Serve({trickle});
  client_.SetProbeLimits(500, TIdTCPClient::kProbeSizeLimit);
  const Clock::time_point start = Clock::now();
  try {
    client_.ConnectAndReadAll();
    FAIL() << "the probe ended without an exception";
  } catch (const EIdReadTimeout& raised) {
    EXPECT_EQ(raised.Message(), "Read Timeout");
  }
  EXPECT_LT(MillisecondsSince(start), 500 + 1500);
}

TEST_F(TcpClient, ProbeStopsAServerThatStreamsPastTheSizeLimit) {
  ScriptedServer& server = Serve({"stream:10000"});
  const Clock::time_point start = Clock::now();
  try {
    client_.ConnectAndReadAll();
    FAIL() << "the probe ended without an exception";
  } catch (const EIdResponseTooLong& raised) {
    EXPECT_EQ(raised.Message(),
              "The server sent more than 65536 bytes without closing the connection.");
  }
  EXPECT_LT(MillisecondsSince(start), 5000);
  EXPECT_FALSE(client_.Connected());
  // The server notices the client going well before its own 10 s.
  ASSERT_TRUE(server.WaitServed(1, 5000));
  EXPECT_EQ(server.Events()[0].back(), "closed");
}

TEST_F(TcpClient, ProbeTakesExactlyTheSizeLimit) {
  Serve({"text:0123456789;close"});
  client_.SetProbeLimits(TIdTCPClient::kProbeTimeLimitMs, 10);
  EXPECT_EQ(client_.ConnectAndReadAll(), "0123456789");
  Serve({"text:0123456789A;close"});
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdResponseTooLong);
}

TEST_F(TcpClient, ProbeLimitsOfZeroTurnTheBoundsOff) {
  Serve({"wait:100;text:abc;close"});
  client_.SetProbeLimits(0, 0);
  EXPECT_EQ(client_.ConnectAndReadAll(), "abc");
}

TEST_F(TcpClient, ProbeLimitsOfOneStillBound) {
  Serve({"wait:300;text:a;close"});
  client_.SetProbeLimits(1, TIdTCPClient::kProbeSizeLimit);
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdReadTimeout);
  Serve({"text:ab;close"});
  client_.SetProbeLimits(TIdTCPClient::kProbeTimeLimitMs, 1);
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdResponseTooLong);
  // A ReadTimeout of 1 ms bounds each wait on its own.
  Serve({"wait:300;text:a;close"});
  client_.SetProbeLimits(0, 0);
  client_.SetReadTimeout(1);
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdReadTimeout);
}

TEST_F(TcpClient, ProbeHonoursAPositiveReadTimeoutForEachWait) {
  Serve({"silence:10000"});
  client_.SetReadTimeout(200);
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(client_.ConnectAndReadAll(), EIdReadTimeout);
  EXPECT_GE(MillisecondsSince(start), 190);
  EXPECT_LT(MillisecondsSince(start), 200 + 1500);
}

TEST_F(TcpClient, ProbeReportsAResetAsSocketError) {
  if (!ResetsReachTheClient()) GTEST_SKIP() << "wine's Winsock reports a reset as an orderly close";
  Serve({"wait:100;reset"});
  try {
    client_.ConnectAndReadAll();
    FAIL() << "the probe ended without an exception";
  } catch (const EIdSocketError& raised) {
    EXPECT_EQ(raised.LastError(), kWsaEconnreset);
    EXPECT_EQ(raised.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpClient, RefusedConnectIsASocketErrorAndLeavesTheHandlerUntilClose) {
  client_.SetHost("127.0.0.1");
  client_.SetPort(refusing_.Port());
  try {
    client_.OpenConnection();
    FAIL() << "connected";
  } catch (const EIdSocketError& raised) {
    EXPECT_EQ(raised.LastError(), kWsaEconnrefused);
    EXPECT_EQ(raised.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client_.Connected());
  EXPECT_NE(client_.IOHandler(), nullptr);
  client_.CloseConnection();
  EXPECT_EQ(client_.IOHandler(), nullptr);
}

TEST_F(TcpClient, OpenWhileConnectedIsRefusedAndTheOpenConnectionStays) {
  Serve({"silence:5000"});
  client_.OpenConnection();
  try {
    client_.OpenConnection();
    FAIL() << "opened twice";
  } catch (const EIdAlreadyConnected& raised) {
    EXPECT_EQ(raised.Message(), "Already connected.");
  }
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

TEST_F(TcpClient, UnknownHostIsSocketError11001) {
  client_.SetHost("no-such-host.test");
  client_.SetPort(37);
  try {
    client_.ConnectAndReadAll();
    FAIL() << "connected";
  } catch (const EIdSocketError& raised) {
    EXPECT_EQ(raised.LastError(), kWsaHostNotFound);
    EXPECT_EQ(raised.Message(), "Socket Error # 11001\r\nHost not found.");
  }
  EXPECT_TRUE(stack_.connected_to.empty());
}

TEST_F(TcpClient, NoSocketIsInvalidSocket) {
  stack_.socket_error = 10024;
  client_.SetHost("127.0.0.1");
  try {
    client_.OpenConnection();
    FAIL() << "connected";
  } catch (const EIdInvalidSocket& raised) {
    EXPECT_EQ(raised.Message(), "Cannot allocate socket.");
  }
}

TEST_F(TcpClient, ReadsAfterThePeerClosedAndWithoutAConnection) {
  // Not connected at all.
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
  try {
    client_.FillInputBuffer(true, 2000, true);
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& raised) {
    EXPECT_EQ(raised.Message(), "Connection Closed Gracefully.");
  }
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
