// TIdTime over two peers with the same scripts: the scripted server on
// loopback, which proves the real stack, and the simulated peer, where a
// script's waits take no time and the time waited is exact. Rows about time
// run on the simulated peer alone. The clock services are over the recording
// fake: the ticks are scripted, so the measured span of every exchange is
// exact.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock_platform.h"
#include "fakes/fake_socket_stack.h"
#include "net/host_address.h"
#include "netbase/exceptions.h"
#include "support/exchange_peer.h"
#include "support/expect_raises.h"
#include "support/scripted_server.h"
#include "support/table_rows.h"
#include "timeclient/id_time.h"

namespace quorvane::testing {
namespace {

// E9 3C 7F 00: 3913056000 s after 1900-01-01, which is 2024-01-01 00:00:00 UTC.
constexpr uint32_t kNewYear2024 = 3'913'056'000;
constexpr double kNewYear2024Days = 45292.0;

std::string Format(const SystemTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

bool Called(const FakeClockPlatform& clock, const std::string& name) {
  for (const std::string& call : clock.calls) {
    if (call.rfind(name, 0) == 0) return true;
  }
  return false;
}

// A fresh peer, stack and client for every test. Public, so that the rows of
// a table can arrange a case.
class TimeClient : public ::testing::Test {
 public:
  explicit TimeClient(const Peer& peer) : peer_(peer.make()) {
    clock_.frequency = 1000;  // one counter step = 1 ms
  }

  // Plays the scripts, one a connection, and points the client there.
  void Serve(const std::vector<std::string>& scripts) {
    time_.SetHost(peer_->Host());
    time_.SetPort(peer_->Serve(scripts));
  }

  // The two tick readings of the next exchange, in ms.
  void Span(int64_t first, int64_t second) { clock_.counter_script = {first, second}; }

  // Zone one hour ahead of UTC when `minutes` is -60 (UTC = local + bias).
  void ZoneBias(int32_t minutes) { clock_.time_zone.Bias = minutes; }

  std::unique_ptr<ExchangePeer> peer_;
  FakeClockPlatform clock_;
  FakeSocketStack stack_{peer_->Stack()};
  InstalledSocketStack installed_{stack_};
  TIdTime time_{nullptr, clock_};
};

// A test on every peer.
class OnEachPeer : public TimeClient, public ::testing::WithParamInterface<Peer> {
 public:
  OnEachPeer() : TimeClient(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Peers, OnEachPeer,
                         ::testing::Values(kLoopback, kSimulated, kLoopback6, kSimulated6),
                         RowName<Peer>);

// A test on the simulated peer alone: its outcome hangs on how long
// something waits, or on no peer at all.
class OnSimulatedPeer : public TimeClient, public ::testing::WithParamInterface<Peer> {
 public:
  OnSimulatedPeer() : TimeClient(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Peers, OnSimulatedPeer, ::testing::Values(kSimulated, kSimulated6),
                         RowName<Peer>);

// A table's rows, each on the peers its `where` names.
template <typename Row>
class OverPeers : public TimeClient, public ::testing::WithParamInterface<std::tuple<Peer, Row>> {
 public:
  OverPeers() : TimeClient(std::get<0>(OverPeers::GetParam())) {}
  static const Row& row() { return std::get<1>(OverPeers::GetParam()); }
};

// The declared defaults, by what a client that is only given its host does
// (the probe's, 10 s and 64 KiB, in net/tcp_client_test.cc): it dials port
// 37, gives each read 2.5 s, counts from 1900 (BaseDate 2.0), and receives
// 32 KiB at a time (the Pieces rows).
TEST_P(OnSimulatedPeer, DialsPort37AndGivesUpASilentServerAfter2500Ms) {
  time_.SetHost(peer_->Host());
  peer_->Serve({"silence:20000"});
  ExpectRaises<EIdReadTimeout>([&] { time_.ReadServerSeconds(); }, "Read Timeout");
  EXPECT_EQ(peer_->ElapsedMs(), 2500);
  EXPECT_EQ(stack_.connected_ports, std::vector<uint16_t>{37});
}

TEST_P(OnEachPeer, CountsFrom1900ByDefault) {
  Serve({"hex:E93C7F00"});
  EXPECT_EQ(time_.ComputeLocalTime(), kNewYear2024Days);
}

TEST_P(OnSimulatedPeer, StartsUnconnectedWithNothingBoundAndNoCount) {
  EXPECT_EQ(time_.LastCount(), 0u);
  EXPECT_EQ(time_.OneWayDelay(), 0u);
  EXPECT_EQ(time_.ReadTimeout(), 0);
  EXPECT_EQ(time_.BoundIP(), "");
  EXPECT_EQ(time_.BoundPort(), 0);
  EXPECT_EQ(time_.IOHandler(), nullptr);
  EXPECT_FALSE(time_.Connected());
}

struct PiecesRow {
  const char* name;
  Where where;
  std::string script;
  int receives;
  int64_t left_unread;
  std::optional<int32_t> timeout = {};  // none: the declared 2500 ms
  int32_t read_timeout = 0;
  bool data_there_before_first_read = false;
};

using Pieces = OverPeers<PiecesRow>;

TEST_P(Pieces, GiveTheSameCountWithOneReceivePerPiece) {
  Serve({row().script});
  if (row().timeout) time_.SetTimeout(*row().timeout);
  time_.SetReadTimeout(row().read_timeout);
  if (row().data_there_before_first_read) stack_.wait_for_data_after_connect_ms = 5000;
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_EQ(stack_.receives, row().receives);
  EXPECT_EQ(time_.InputBufferSize(), row().left_unread);
  EXPECT_FALSE(time_.Connected());
  EXPECT_EQ(time_.IOHandler(), nullptr);
  // Closed once: the sending direction shut down, then the socket closed.
  EXPECT_EQ(stack_.send_shutdowns, 1);
  EXPECT_EQ(stack_.open_sockets, 0);
}

const PiecesRow kPiecesRows[] = {
    {"Whole", kBoth, "hex:E93C7F00;close", 1, 0},
    {"TwoAndTwo", kSimulatedOnly, "hex:E93C;wait:150;hex:7F00;close", 2, 0},
    {"OneByOne", kSimulatedOnly, "hex:E9;wait:150;hex:3C;wait:150;hex:7F;wait:150;hex:00", 4, 0},
    {"EightBytes", kBoth, "hex:E93C7F0011223344;close", 1, 4},
    // One receive takes at most 32 KiB: what is left of it after the count
    // stays unread, the rest is never received.
    {"LongAnswerTakesOneBufferful", kSimulatedOnly,
     "hex:E93C7F00;text:" + std::string(40000, 'x') + ";close", 1, 32768 - 4},
    // Each read waits up to 2.5 s by default.
    {"EachReadWaitsItsDeclaredTimeout", kSimulatedOnly,
     "hex:E9;wait:2490;hex:3C;wait:2490;hex:7F;wait:2490;hex:00", 4, 0},
    // 1.5 s in all, but no read waits past its own 1000 ms.
    {"EachReadHasItsOwnTimeout", kSimulatedOnly,
     "hex:E9;wait:500;hex:3C;wait:500;hex:7F;wait:500;hex:00", 4, 0, 1000},
    // -2 sets no limit; ReadTimeout (200) plays no part.
    {"MinusTwoWaitsWithoutLimit", kSimulatedOnly, "wait:1000;hex:E93C7F00;close", 1, 0, -2, 200},
    // 0 polls, and the count is there before the first read.
    {"TimeoutZeroTakesDataAlreadyThere", kBoth, "hex:E93C7F00;silence:2000", 1, 0, 0, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Scripts, Pieces, ::testing::ValuesIn(OnPeers(kPiecesRows)),
                         PeerAndRowName());

TEST_P(OnEachPeer, ClosesOnceItHoldsTheCountWithoutWaitingForTheServer) {
  Serve({"hex:E93C7F00;silence:5000"});
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_LT(peer_->ElapsedMs(), 1000);
  EXPECT_EQ(stack_.send_shutdowns, 1);
  EXPECT_EQ(stack_.open_sockets, 0);
  EXPECT_EQ(peer_->Accepted(), 1);
}

// What the real server sees: the client's close comes before the server's
// own silence ends.
TEST(TimeClientOnLoopback, TheServerSeesTheClientCloseFirst) {
  FakeClockPlatform clock;
  TIdTime time(nullptr, clock);
  ScriptedServer server("127.0.0.1", 0, {"hex:E93C7F00;silence:5000"});
  time.SetHost("127.0.0.1");
  time.SetPort(server.Port());
  EXPECT_EQ(time.ReadServerSeconds(), kNewYear2024);
  ASSERT_TRUE(server.WaitServed(1, 5000));
  EXPECT_EQ(server.Events()[0],
            (std::vector<std::string>{"accepted", "sent 4", "peer closed", "closed"}));
}

struct LocalTimeRow {
  const char* name;
  Where where;
  const char* script;
  int64_t first_tick, second_tick;  // counter readings, ms
  TDateTime base_date;
  int32_t bias_minutes;  // UTC = local + bias
  uint32_t one_way_delay;
  double local_days;
  const char* local_time;
};

using LocalTime = OverPeers<LocalTimeRow>;

TEST_P(LocalTime, IsTheCountPlusWholeDelaySecondsInTheLocalZone) {
  Serve({row().script});
  Span(row().first_tick, row().second_tick);
  time_.SetBaseDate(row().base_date);
  ZoneBias(row().bias_minutes);
  const TDateTime local = time_.ComputeLocalTime();
  EXPECT_EQ(time_.OneWayDelay(), row().one_way_delay);
  EXPECT_DOUBLE_EQ(local, row().local_days);
  EXPECT_EQ(Format(CalendarFromDateTime(local)), row().local_time);
}

constexpr int64_t kWrap = int64_t{1} << 32;  // the ms tick wraps here
// The count's eras: 2^32 s each, the top bit set in the first half of the
// span the counts cover.
constexpr double kEraSeconds = 4294967296.0;
constexpr double kHalfEra = 2147483648.0;

const LocalTimeRow kLocalTimeRows[] = {
    {"Span800OneHourAhead", kBoth, "hex:E93C7F00", 1000, 1800, 2.0, -60, 400,
     kNewYear2024Days + 1.0 / 24, "2024-01-01 01:00:00.000"},
    {"Span1999AddsNothing", kBoth, "hex:E93C7F00", 5000, 6999, 2.0, 0, 999, kNewYear2024Days,
     "2024-01-01 00:00:00.000"},
    {"Span2000AddsASecond", kBoth, "hex:E93C7F00", 5000, 7000, 2.0, 0, 1000,
     kNewYear2024Days + 1.0 / 86400, "2024-01-01 00:00:01.000"},
    {"Span2001", kBoth, "hex:E93C7F00", 5000, 7001, 2.0, 0, 1000, kNewYear2024Days + 1.0 / 86400,
     "2024-01-01 00:00:01.000"},
    // TicksBetween across the wrap: (2^32 - 1 - 4294967000) + 1000 = 1295.
    {"TickWrap", kBoth, "hex:E93C7F00", 4294967000, kWrap + 1000, 2.0, 0, 647, kNewYear2024Days,
     "2024-01-01 00:00:00.000"},
    {"BaseDateTimeOfDayIgnored", kBoth, "hex:E93C7F00", 1000, 1800, 2.75, -60, 400,
     kNewYear2024Days + 1.0 / 24, "2024-01-01 01:00:00.000"},
    // Toward zero: -1.5 counts from day -1 (floor would give -2).
    {"NegativeBaseDateTruncatesTowardZero", kBoth, "hex:E93C7F00", 1000, 1800, -1.5, 0, 400,
     kNewYear2024Days - 3.0, "2023-12-29 00:00:00.000"},
    {"WestOfGreenwich", kBoth, "hex:E93C7F00", 0, 10, 2.0, 300, 5, kNewYear2024Days - 5.0 / 24,
     "2023-12-31 19:00:00.000"},
    {"LargestCount", kBoth, "hex:FFFFFFFF", 0, 800, 2.0, 0, 400, 2.0 + 4294967295.0 / 86400,
     "2036-02-07 06:28:15.000"},
    // Unsigned 32-bit sum: 4294967295 + 1 wraps to 0, which is the first
    // second of the next era, 2^32 s after BaseDate's day.
    {"LargestCountWrapsAt1000", kBoth, "hex:FFFFFFFF", 0, 2000, 2.0, 0, 1000,
     2.0 + kEraSeconds / 86400, "2036-02-07 06:28:16.000"},
    {"LargestCountWrapsAt1999", kBoth, "hex:FFFFFFFF", 0, 3999, 2.0, 0, 1999,
     2.0 + kEraSeconds / 86400, "2036-02-07 06:28:16.000"},
    // The counts a server sends after the wrap, in the next era: the first
    // one that is not "no answer", and the last one (top bit clear).
    {"SmallCountIsInTheNextEra", kBoth, "hex:00000001", 0, 800, 2.0, 0, 400,
     2.0 + (kEraSeconds + 1) / 86400, "2036-02-07 06:28:17.000"},
    {"LastCountOfTheNextEra", kBoth, "hex:7FFFFFFF", 0, 800, 2.0, -60, 400,
     2.0 + (kEraSeconds + kHalfEra - 1) / 86400 + 1.0 / 24, "2104-02-26 10:42:23.000"},
    // The other edge: the smallest count with its top bit set is the earliest
    // time, and 1 s of correction carries the last one there.
    {"FirstCountOfTheEra", kBoth, "hex:80000000", 0, 800, 2.0, 0, 400, 2.0 + kHalfEra / 86400,
     "1968-01-20 03:14:08.000"},
    {"LastCountWrapsToTheFirstAt1000", kBoth, "hex:7FFFFFFF", 0, 2000, 2.0, 0, 1000,
     2.0 + kHalfEra / 86400, "1968-01-20 03:14:08.000"},
    // The era counts from BaseDate's day like every count does.
    {"NextEraFromAnotherBaseDate", kBoth, "hex:00000001", 0, 800, 10.5, 300, 400,
     10.0 + (kEraSeconds + 1) / 86400 - 5.0 / 24, "2036-02-15 01:28:17.000"},
};
INSTANTIATE_TEST_SUITE_P(Spans, LocalTime, ::testing::ValuesIn(OnPeers(kLocalTimeRows)),
                         PeerAndRowName());

TEST_P(OnEachPeer, LastTwoStepsRoundOnceFromExtendedPrecision) {
  // E9 3C 7F 02 one hour ahead of UTC: the exact value 45292 + 2/86400 + 1/24
  // lies nearest to 0x1.61d815585e0e7p+15; summing in double precision, each
  // step rounded, ends one unit lower (...e6).
  Serve({"hex:E93C7F02"});
  ZoneBias(-60);
  EXPECT_EQ(time_.ComputeLocalTime(), 0x1.61d815585e0e7p+15);
}

TEST_P(OnSimulatedPeer, SpanLeavesOutTheLookupAndTheConnect) {
  Serve({"hex:E93C;wait:100;hex:7F00;close"});
  stack_.addresses["time.test"] = {*ParseAddressLiteral(peer_->Host())};
  time_.SetHost("time.test");
  // The ticks move by 10 s at the lookup, 20 s at the connect and 0.4 s at
  // each receive: only the two receives lie inside the span.
  stack_.on_resolve = [this] { clock_.counter += 10'000; };
  stack_.on_connect = [this] { clock_.counter += 20'000; };
  stack_.on_receive = [this] { clock_.counter += 400; };
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_EQ(stack_.looked_up, std::vector<std::string>{"time.test"});
  EXPECT_EQ(stack_.receives, 2);
  EXPECT_EQ(time_.OneWayDelay(), 400u);
}

TEST_P(OnEachPeer, SetsTheClockToTheLocalTime) {
  Serve({"hex:E93C7F00"});
  Span(1000, 1800);
  ZoneBias(-60);
  EXPECT_TRUE(time_.SetClockFromServer());
  ASSERT_EQ(clock_.set_times.size(), 1u);
  EXPECT_EQ(Format(clock_.set_times[0]), "2024-01-01 01:00:00.000");
}

TEST_P(OnEachPeer, ReportsARefusedClockCallAsFalse) {
  Serve({"hex:E93C7F00"});
  clock_.set_local_time_ok = false;
  EXPECT_FALSE(time_.SetClockFromServer());
  EXPECT_EQ(clock_.set_times.size(), 1u);
}

TEST_P(OnEachPeer, ShortAnswerIsNoAnswerAndKeepsTheLastDelay) {
  Serve({"hex:E93C7F00", "hex:E93C;close"});
  Span(1000, 1800);
  ASSERT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  ASSERT_EQ(time_.OneWayDelay(), 400u);
  EXPECT_EQ(time_.LastCount(), kNewYear2024);
  clock_.calls.clear();
  clock_.counter_script = {5000, 9000};
  EXPECT_FALSE(time_.SetClockFromServer());
  EXPECT_EQ(time_.OneWayDelay(), 400u);
  // Unlike the delay, the count is this exchange's: none.
  EXPECT_EQ(time_.LastCount(), 0u);
  EXPECT_FALSE(Called(clock_, "GetTimeZoneInformation"));
  EXPECT_FALSE(Called(clock_, "SetLocalTime"));
  EXPECT_FALSE(time_.Connected());
  EXPECT_EQ(peer_->Accepted(), 2);
}

struct ShortRow {
  const char* name;
  Where where;
  const char* script;
  int failing_receive;  // 0: none; otherwise that receive is aborted (10053)
};

using ShortAnswers = OverPeers<ShortRow>;

TEST_P(ShortAnswers, AreNoAnswerWithoutAnException) {
  Serve({row().script});
  stack_.receive_error = 10053;
  stack_.failing_receive = row().failing_receive;
  EXPECT_EQ(time_.ReadServerSeconds(), 0u);
  EXPECT_EQ(time_.OneWayDelay(), 0u);
  EXPECT_FALSE(time_.Connected());
}

const ShortRow kShortRows[] = {
    {"ThreeBytes", kBoth, "hex:E93C7F;close", 0},
    // An aborted receive with bytes already buffered ends like a close.
    {"AbortedAfterTwoBytes", kSimulatedOnly, "hex:E93C;wait:100;hex:7F00;silence:2000", 2},
};
INSTANTIATE_TEST_SUITE_P(Scripts, ShortAnswers, ::testing::ValuesIn(OnPeers(kShortRows)),
                         PeerAndRowName());

TEST_P(OnEachPeer, ZeroCountIsNoAnswer) {
  Serve({"hex:00000000"});
  EXPECT_EQ(time_.ComputeLocalTime(), 0.0);
  Serve({"hex:00000000"});
  EXPECT_FALSE(time_.SetClockFromServer());
  EXPECT_FALSE(Called(clock_, "GetTimeZoneInformation"));
  EXPECT_FALSE(Called(clock_, "SetLocalTime"));
}

TEST_P(OnEachPeer, ZoneFailureLeavesTheClockAlone) {
  Serve({"hex:E93C7F00"});
  clock_.time_zone_result = kTimeZoneIdInvalid;
  clock_.message_text = "The zone is unreadable.";
  ExpectRaises<EIdException>([&] { time_.SetClockFromServer(); }, "The zone is unreadable");
  EXPECT_FALSE(Called(clock_, "SetLocalTime"));
  EXPECT_FALSE(time_.Connected());
}

TEST_P(OnEachPeer, LocalhostInAnyCaseNeedsNoLookup) {
  if (std::string(peer_->Host()) != "127.0.0.1") {
    GTEST_SKIP() << "LOCALHOST is 127.0.0.1 without a lookup, where only the IPv4 peers serve";
  }
  Serve({"hex:E93C7F00"});
  time_.SetHost("LocalHost");
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_TRUE(stack_.looked_up.empty());
  EXPECT_EQ(stack_.connected_to, std::vector<IpAddress>{kLoopbackAddress});
}

TEST_P(OnEachPeer, EachExchangeHasItsOwnConnectionAndDropsLeftovers) {
  Serve({"hex:E93C7F00AABBCCDD;close", "hex:E93C7F01;close"});
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_EQ(time_.InputBufferSize(), 4);  // AA BB CC DD, kept by the close
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024 + 1);
  EXPECT_EQ(time_.InputBufferSize(), 0);
  EXPECT_EQ(peer_->Accepted(), 2);
  time_.CloseConnection();
  time_.CloseConnection();
  EXPECT_EQ(time_.IOHandler(), nullptr);
}

struct FailureRow {
  const char* name;
  Where where;
  std::function<void(TimeClient&)> arrange;
  const char* class_name;
  const char* message;
  bool left_open;  // only when the open itself was refused for an open connection
};

using Failures = OverPeers<FailureRow>;

TEST_P(Failures, RaiseTheirExceptionAndCloseTheConnection) {
  if (std::string(row().name) == "Reset" && !peer_->ResetsReachTheClient()) {
    GTEST_SKIP() << "wine's Winsock reports a reset as an orderly close";
  }
  row().arrange(*this);
  EXPECT_EQ(ExpectRaises<EIdException>([&] { time_.SetClockFromServer(); }, row().message),
            row().class_name);
  EXPECT_EQ(time_.Connected(), row().left_open);
  EXPECT_EQ(stack_.open_sockets, row().left_open ? 1 : 0);  // a failed open closes its socket
  EXPECT_EQ(time_.OneWayDelay(), 0u);
  EXPECT_TRUE(clock_.set_times.empty());
}

const FailureRow kFailureRows[] = {
    {"AlreadyConnected", kBoth,
     [](TimeClient& c) {
       c.Serve({"silence:5000"});
       c.time_.OpenConnection();
     },
     "EIdAlreadyConnected", "Already connected.", true},
    {"NoSocket", kBoth,
     [](TimeClient& c) {
       c.time_.SetHost(c.peer_->Host());
       c.stack_.socket_error = 10024;
     },
     "EIdInvalidSocket", "Cannot allocate socket.", false},
    {"HostNotFound", kBoth, [](TimeClient& c) { c.time_.SetHost("nowhere.test"); },
     "EIdSocketError", "Socket Error # 11001\r\nHost not found.", false},
    {"Refused", kBoth,
     [](TimeClient& c) {
       c.time_.SetHost(c.peer_->Host());
       c.time_.SetPort(c.peer_->RefusingPort());
     },
     "EIdSocketError", "Socket Error # 10061\r\nConnection refused.", false},
    {"NoDataWithinTimeout", kBoth,
     [](TimeClient& c) {
       c.Serve({"silence:5000"});
       c.time_.SetTimeout(200);
     },
     "EIdReadTimeout", "Read Timeout", false},
    {"ClosesBeforeAnyByte", kBoth, [](TimeClient& c) { c.Serve({"close"}); },
     "EIdConnClosedGracefully", "Connection Closed Gracefully.", false},
    // Only an abort or a shutdown with bytes buffered ends like a close.
    {"ResetAfterTwoBytes", kSimulatedOnly,
     [](TimeClient& c) {
       c.Serve({"hex:E93C;wait:100;hex:7F00;silence:2000"});
       c.stack_.receive_error = 10054;
       c.stack_.failing_receive = 2;
     },
     "EIdSocketError", "Socket Error # 10054\r\nConnection reset by peer.", false},
    {"AbortedBeforeAnyByte", kBoth,
     [](TimeClient& c) {
       c.Serve({"hex:E93C7F00;silence:2000"});
       c.stack_.receive_error = 10053;
       c.stack_.failing_receive = 1;
     },
     "EIdSocketError", "Socket Error # 10053\r\nSoftware caused connection abort.", false},
    {"Reset", kBoth, [](TimeClient& c) { c.Serve({"wait:100;reset"}); }, "EIdSocketError",
     "Socket Error # 10054\r\nConnection reset by peer.", false},
};
INSTANTIATE_TEST_SUITE_P(Rows, Failures, ::testing::ValuesIn(OnPeers(kFailureRows)),
                         PeerAndRowName());

struct WaitRow {
  const char* name;
  Where where;
  int32_t timeout;
  int32_t read_timeout;
  int64_t waited_ms;  // the one wait's length: the limit that applies
};

using Waits = OverPeers<WaitRow>;

// Exact on the simulated peer; on loopback the wait ends within the peer's
// slack of its limit.
TEST_P(Waits, EndWithReadTimeoutAfterWaitingTheirLimit) {
  Serve({"wait:3000;hex:E93C7F00"});
  time_.SetTimeout(row().timeout);
  time_.SetReadTimeout(row().read_timeout);
  EXPECT_THROW(time_.ReadServerSeconds(), EIdReadTimeout);
  EXPECT_GE(peer_->ElapsedMs(), row().waited_ms);
  EXPECT_LE(peer_->ElapsedMs(), row().waited_ms + peer_->WaitSlackMs());
  EXPECT_FALSE(time_.Connected());
}

const WaitRow kWaitRows[] = {
    {"Timeout300", kSimulatedOnly, 300, 0, 300},
    // 0 polls, on the real stack too: the server's answer is 3 s away.
    {"TimeoutZeroFailsAtOnce", kBoth, 0, 0, 0},
    {"MinusOneTakesReadTimeout", kSimulatedOnly, -1, 200, 200},
};
INSTANTIATE_TEST_SUITE_P(Timeouts, Waits, ::testing::ValuesIn(OnPeers(kWaitRows)),
                         PeerAndRowName());

}  // namespace
}  // namespace quorvane::testing
