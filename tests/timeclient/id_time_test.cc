// TIdTime against a scripted RFC 868 server on loopback, with the clock
// services over the recording fake: the ticks are scripted, so the measured
// span of every exchange is exact.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock_platform.h"
#include "fakes/fake_socket_stack.h"
#include "netbase/exceptions.h"
#include "support/scripted_server.h"
#include "timeclient/id_time.h"

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// E9 3C 7F 00: 3913056000 s after 1900-01-01, which is 2024-01-01 00:00:00 UTC.
constexpr uint32_t kNewYear2024 = 3'913'056'000;
constexpr double kNewYear2024Days = 45292.0;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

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

// Public, so that the rows of a table can arrange a case.
class TimeClient : public ::testing::Test {
 public:
  TimeClient() { clock_.frequency = 1000; }  // one counter step = 1 ms

  ScriptedServer& Serve(const std::vector<std::string>& scripts) {
    server_ = std::make_unique<ScriptedServer>("127.0.0.1", 0, scripts);
    time_.SetHost("127.0.0.1");
    time_.SetPort(server_->Port());
    return *server_;
  }

  // The two tick readings of the next exchange, in ms.
  void Span(int64_t first, int64_t second) { clock_.counter_script = {first, second}; }

  // Zone one hour ahead of UTC when `minutes` is -60 (UTC = local + bias).
  void ZoneBias(int32_t minutes) { clock_.time_zone.Bias = minutes; }

  FakeClockPlatform clock_;
  FakeSocketStack stack_;
  InstalledSocketStack installed_{stack_};
  TIdTime time_{nullptr, clock_};
  std::unique_ptr<ScriptedServer> server_;
  RefusingPort refusing_;  // a port on 127.0.0.1 where nothing listens
};

TEST_F(TimeClient, StartsWithTheDeclaredValues) {
  EXPECT_EQ(time_.Port(), 37);
  EXPECT_EQ(time_.Timeout(), 2500);
  EXPECT_EQ(time_.BaseDate(), 2.0);
  EXPECT_EQ(time_.OneWayDelay(), 0u);
  EXPECT_EQ(time_.ReadTimeout(), 0);
  EXPECT_EQ(time_.RecvBufferSize(), 32768);
  EXPECT_EQ(time_.BoundIP(), "");
  EXPECT_EQ(time_.BoundPort(), 0);
  EXPECT_FALSE(time_.ASCIIFilter());
  EXPECT_EQ(time_.IOHandler(), nullptr);
  EXPECT_FALSE(time_.Connected());
  EXPECT_EQ(time_.ProbeTimeLimit(), 10'000);
  EXPECT_EQ(time_.ProbeSizeLimit(), 65'536);
}

struct PiecesRow {
  const char* name;
  const char* script;
  int receives;
  int64_t left_unread;
  int32_t timeout = TIdTime::kDefaultTimeout;
  int32_t read_timeout = 0;
  bool data_there_before_first_read = false;
  friend std::ostream& operator<<(std::ostream& out, const PiecesRow& row) {
    return out << row.name;
  }
};

class Pieces : public TimeClient, public ::testing::WithParamInterface<PiecesRow> {};

TEST_P(Pieces, GiveTheSameCountWithOneReceivePerPiece) {
  Serve({GetParam().script});
  time_.SetTimeout(GetParam().timeout);
  time_.SetReadTimeout(GetParam().read_timeout);
  if (GetParam().data_there_before_first_read) stack_.wait_for_data_after_connect_ms = 5000;
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_EQ(stack_.receives, GetParam().receives);
  EXPECT_EQ(time_.InputBufferSize(), GetParam().left_unread);
  EXPECT_FALSE(time_.Connected());
  EXPECT_EQ(time_.IOHandler(), nullptr);
  // Closed once: the sending direction shut down, then the socket closed.
  EXPECT_EQ(stack_.send_shutdowns, 1);
  EXPECT_EQ(stack_.open_sockets, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Pieces,
    ::testing::Values(
        PiecesRow{"Whole", "hex:E93C7F00;close", 1, 0},
        PiecesRow{"TwoAndTwo", "hex:E93C;wait:150;hex:7F00;close", 2, 0},
        PiecesRow{"OneByOne", "hex:E9;wait:150;hex:3C;wait:150;hex:7F;wait:150;hex:00", 4, 0},
        PiecesRow{"EightBytes", "hex:E93C7F0011223344;close", 1, 4},
        // 1.5 s in all, but no read waits past its own 1000 ms.
        PiecesRow{"EachReadHasItsOwnTimeout",
                  "hex:E9;wait:500;hex:3C;wait:500;hex:7F;wait:500;hex:00", 4, 0, 1000},
        // -2 sets no limit; ReadTimeout (200) plays no part.
        PiecesRow{"MinusTwoWaitsWithoutLimit", "wait:1000;hex:E93C7F00;close", 1, 0, -2, 200},
        // 0 polls, and the count is there before the first read.
        PiecesRow{"TimeoutZeroTakesDataAlreadyThere", "hex:E93C7F00;silence:2000", 1, 0, 0, 0,
                  true}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TimeClient, ClosesOnceItHoldsTheCountWithoutWaitingForTheServer) {
  ScriptedServer& server = Serve({"hex:E93C7F00;silence:5000"});
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_LT(MillisecondsSince(start), 1000);
  ASSERT_TRUE(server.WaitServed(1, 5000));
  EXPECT_EQ(server.Events()[0],
            (std::vector<std::string>{"accepted", "sent 4", "peer closed", "closed"}));
}

struct LocalTimeRow {
  const char* name;
  const char* script;
  int64_t first_tick, second_tick;  // counter readings, ms
  TDateTime base_date;
  int32_t bias_minutes;  // UTC = local + bias
  uint32_t one_way_delay;
  double local_days;
  const char* local_time;
  friend std::ostream& operator<<(std::ostream& out, const LocalTimeRow& row) {
    return out << row.name;
  }
};

class LocalTime : public TimeClient, public ::testing::WithParamInterface<LocalTimeRow> {};

TEST_P(LocalTime, IsTheCountPlusWholeDelaySecondsInTheLocalZone) {
  const LocalTimeRow& row = GetParam();
  Serve({row.script});
  Span(row.first_tick, row.second_tick);
  time_.SetBaseDate(row.base_date);
  ZoneBias(row.bias_minutes);
  const TDateTime local = time_.ComputeLocalTime();
  EXPECT_EQ(time_.OneWayDelay(), row.one_way_delay);
  EXPECT_DOUBLE_EQ(local, row.local_days);
  EXPECT_EQ(Format(CalendarFromDateTime(local)), row.local_time);
}

constexpr int64_t kWrap = int64_t{1} << 32;  // the ms tick wraps here
// The count's eras: 2^32 s each, the top bit set in the first half of the
// span the counts cover.
constexpr double kEraSeconds = 4294967296.0;
constexpr double kHalfEra = 2147483648.0;

INSTANTIATE_TEST_SUITE_P(
    Spans, LocalTime,
    ::testing::Values(LocalTimeRow{"Span800OneHourAhead", "hex:E93C7F00", 1000, 1800, 2.0, -60, 400,
                                   kNewYear2024Days + 1.0 / 24, "2024-01-01 01:00:00.000"},
                      LocalTimeRow{"Span1999AddsNothing", "hex:E93C7F00", 5000, 6999, 2.0, 0, 999,
                                   kNewYear2024Days, "2024-01-01 00:00:00.000"},
                      LocalTimeRow{"Span2000AddsASecond", "hex:E93C7F00", 5000, 7000, 2.0, 0, 1000,
                                   kNewYear2024Days + 1.0 / 86400, "2024-01-01 00:00:01.000"},
                      LocalTimeRow{"Span2001", "hex:E93C7F00", 5000, 7001, 2.0, 0, 1000,
                                   kNewYear2024Days + 1.0 / 86400, "2024-01-01 00:00:01.000"},
                      // TicksBetween across the wrap: (2^32 - 1 - 4294967000) + 1000 = 1295.
                      LocalTimeRow{"TickWrap", "hex:E93C7F00", 4294967000, kWrap + 1000, 2.0, 0,
                                   647, kNewYear2024Days, "2024-01-01 00:00:00.000"},
                      LocalTimeRow{"BaseDateTimeOfDayIgnored", "hex:E93C7F00", 1000, 1800, 2.75,
                                   -60, 400, kNewYear2024Days + 1.0 / 24,
                                   "2024-01-01 01:00:00.000"},
                      // Toward zero: -1.5 counts from day -1 (floor would give -2).
                      LocalTimeRow{"NegativeBaseDateTruncatesTowardZero", "hex:E93C7F00", 1000,
                                   1800, -1.5, 0, 400, kNewYear2024Days - 3.0,
                                   "2023-12-29 00:00:00.000"},
                      LocalTimeRow{"WestOfGreenwich", "hex:E93C7F00", 0, 10, 2.0, 300, 5,
                                   kNewYear2024Days - 5.0 / 24, "2023-12-31 19:00:00.000"},
                      LocalTimeRow{"LargestCount", "hex:FFFFFFFF", 0, 800, 2.0, 0, 400,
                                   2.0 + 4294967295.0 / 86400, "2036-02-07 06:28:15.000"},
                      // Unsigned 32-bit sum: 4294967295 + 1 wraps to 0, which is the first
                      // second of the next era, 2^32 s after BaseDate's day.
                      LocalTimeRow{"LargestCountWrapsAt1000", "hex:FFFFFFFF", 0, 2000, 2.0, 0, 1000,
                                   2.0 + kEraSeconds / 86400, "2036-02-07 06:28:16.000"},
                      LocalTimeRow{"LargestCountWrapsAt1999", "hex:FFFFFFFF", 0, 3999, 2.0, 0, 1999,
                                   2.0 + kEraSeconds / 86400, "2036-02-07 06:28:16.000"},
                      // The counts a server sends after the wrap, in the next era: the
                      // first one that is not "no answer", and the last one (top bit clear).
                      LocalTimeRow{"SmallCountIsInTheNextEra", "hex:00000001", 0, 800, 2.0, 0, 400,
                                   2.0 + (kEraSeconds + 1) / 86400, "2036-02-07 06:28:17.000"},
                      LocalTimeRow{"LastCountOfTheNextEra", "hex:7FFFFFFF", 0, 800, 2.0, -60, 400,
                                   2.0 + (kEraSeconds + kHalfEra - 1) / 86400 + 1.0 / 24,
                                   "2104-02-26 10:42:23.000"},
                      // The other edge: the smallest count with its top bit set is the
                      // earliest time, and 1 s of correction carries the last one there.
                      LocalTimeRow{"FirstCountOfTheEra", "hex:80000000", 0, 800, 2.0, 0, 400,
                                   2.0 + kHalfEra / 86400, "1968-01-20 03:14:08.000"},
                      LocalTimeRow{"LastCountWrapsToTheFirstAt1000", "hex:7FFFFFFF", 0, 2000, 2.0,
                                   0, 1000, 2.0 + kHalfEra / 86400, "1968-01-20 03:14:08.000"},
                      // The era counts from BaseDate's day like every count does.
                      LocalTimeRow{"NextEraFromAnotherBaseDate", "hex:00000001", 0, 800, 10.5,
                                   300, 400, 10.0 + (kEraSeconds + 1) / 86400 - 5.0 / 24,
                                   "2036-02-15 01:28:17.000"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TimeClient, LastTwoStepsRoundOnceFromExtendedPrecision) {
  // E9 3C 7F 02 one hour ahead of UTC: the exact value 45292 + 2/86400 + 1/24
  // lies nearest to 0x1.61d815585e0e7p+15; summing in double precision, each
  // step rounded, ends one unit lower (...e6).
  Serve({"hex:E93C7F02"});
  ZoneBias(-60);
  EXPECT_EQ(time_.ComputeLocalTime(), 0x1.61d815585e0e7p+15);
}

TEST_F(TimeClient, SpanLeavesOutTheLookupAndTheConnect) {
  Serve({"hex:E93C;wait:100;hex:7F00;close"});
  stack_.addresses["time.test"] = kLoopbackAddress;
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

TEST_F(TimeClient, SetsTheClockToTheLocalTime) {
  Serve({"hex:E93C7F00"});
  Span(1000, 1800);
  ZoneBias(-60);
  EXPECT_TRUE(time_.SetClockFromServer());
  ASSERT_EQ(clock_.set_times.size(), 1u);
  EXPECT_EQ(Format(clock_.set_times[0]), "2024-01-01 01:00:00.000");
}

TEST_F(TimeClient, ReportsARefusedClockCallAsFalse) {
  Serve({"hex:E93C7F00"});
  clock_.set_local_time_ok = false;
  EXPECT_FALSE(time_.SetClockFromServer());
  EXPECT_EQ(clock_.set_times.size(), 1u);
}

TEST_F(TimeClient, ShortAnswerIsNoAnswerAndKeepsTheLastDelay) {
  ScriptedServer& server = Serve({"hex:E93C7F00", "hex:E93C;close"});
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
  EXPECT_EQ(server.Accepted(), 2);
}

struct ShortRow {
  const char* name;
  const char* script;
  int failing_receive;  // 0: none; otherwise that receive is aborted (10053)
  friend std::ostream& operator<<(std::ostream& out, const ShortRow& row) {
    return out << row.name;
  }
};

class ShortAnswers : public TimeClient, public ::testing::WithParamInterface<ShortRow> {};

TEST_P(ShortAnswers, AreNoAnswerWithoutAnException) {
  Serve({GetParam().script});
  stack_.receive_error = 10053;
  stack_.failing_receive = GetParam().failing_receive;
  EXPECT_EQ(time_.ReadServerSeconds(), 0u);
  EXPECT_EQ(time_.OneWayDelay(), 0u);
  EXPECT_FALSE(time_.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ShortAnswers,
    ::testing::Values(ShortRow{"ThreeBytes", "hex:E93C7F;close", 0},

                      // An aborted receive with bytes already buffered ends like a close.
                      ShortRow{"AbortedAfterTwoBytes", "hex:E93C;wait:100;hex:7F00;silence:2000",
                               2}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TimeClient, ZeroCountIsNoAnswer) {
  Serve({"hex:00000000"});
  EXPECT_EQ(time_.ComputeLocalTime(), 0.0);
  Serve({"hex:00000000"});
  EXPECT_FALSE(time_.SetClockFromServer());
  EXPECT_FALSE(Called(clock_, "GetTimeZoneInformation"));
  EXPECT_FALSE(Called(clock_, "SetLocalTime"));
}

TEST_F(TimeClient, ZoneFailureLeavesTheClockAlone) {
  Serve({"hex:E93C7F00"});
  clock_.time_zone_result = kTimeZoneIdInvalid;
  clock_.message_text = "The zone is unreadable.";
  try {
    time_.SetClockFromServer();
    FAIL() << "no exception";
  } catch (const EIdException& raised) {
    EXPECT_EQ(raised.Message(), "The zone is unreadable");
  }
  EXPECT_FALSE(Called(clock_, "SetLocalTime"));
  EXPECT_FALSE(time_.Connected());
}

TEST_F(TimeClient, LocalhostInAnyCaseNeedsNoLookup) {
  Serve({"hex:E93C7F00"});
  time_.SetHost("LocalHost");
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_TRUE(stack_.looked_up.empty());
  EXPECT_EQ(stack_.connected_to, std::vector<Ipv4Address>{kLoopbackAddress});
}

TEST_F(TimeClient, EachExchangeHasItsOwnConnectionAndDropsLeftovers) {
  ScriptedServer& server = Serve({"hex:E93C7F00AABBCCDD;close", "hex:E93C7F01;close"});
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024);
  EXPECT_EQ(time_.InputBufferSize(), 4);  // AA BB CC DD, kept by the close
  EXPECT_EQ(time_.ReadServerSeconds(), kNewYear2024 + 1);
  EXPECT_EQ(time_.InputBufferSize(), 0);
  EXPECT_EQ(server.Accepted(), 2);
  time_.CloseConnection();
  time_.CloseConnection();
  EXPECT_EQ(time_.IOHandler(), nullptr);
}

struct FailureRow {
  const char* name;
  std::function<void(TimeClient&)> arrange;
  const char* class_name;
  const char* message;
  bool left_open;  // only when the open itself was refused for an open connection
  friend std::ostream& operator<<(std::ostream& out, const FailureRow& row) {
    return out << row.name;
  }
};

class Failures : public TimeClient, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(Failures, RaiseTheirExceptionAndCloseTheConnection) {
  if (std::string(GetParam().name) == "Reset" && !ResetsReachTheClient()) {
    GTEST_SKIP() << "wine's Winsock reports a reset as an orderly close";
  }
  GetParam().arrange(*this);
  try {
    time_.SetClockFromServer();
    FAIL() << "no exception";
  } catch (const EIdException& raised) {
    EXPECT_STREQ(raised.ClassName(), GetParam().class_name);
    EXPECT_EQ(raised.Message(), GetParam().message);
  }
  EXPECT_EQ(time_.Connected(), GetParam().left_open);
  EXPECT_EQ(stack_.open_sockets, GetParam().left_open ? 1 : 0);  // a failed open closes its socket
  EXPECT_EQ(time_.OneWayDelay(), 0u);
  EXPECT_TRUE(clock_.set_times.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Failures,
    ::testing::Values(
        FailureRow{"AlreadyConnected",
                   [](TimeClient& c) {
                     c.Serve({"silence:5000"});
                     c.time_.OpenConnection();
                   },
                   "EIdAlreadyConnected", "Already connected.", true},
        FailureRow{"NoSocket",
                   [](TimeClient& c) {
                     c.time_.SetHost("127.0.0.1");
                     c.stack_.socket_error = 10024;
                   },
                   "EIdInvalidSocket", "Cannot allocate socket.", false},
        FailureRow{"HostNotFound", [](TimeClient& c) { c.time_.SetHost("nowhere.test"); },
                   "EIdSocketError", "Socket Error # 11001\r\nHost not found.", false},
        FailureRow{"Refused",
                   [](TimeClient& c) {
                     c.time_.SetHost("127.0.0.1");
                     c.time_.SetPort(c.refusing_.Port());
                   },
                   "EIdSocketError", "Socket Error # 10061\r\nConnection refused.", false},
        FailureRow{"NoDataWithinTimeout",
                   [](TimeClient& c) {
                     c.Serve({"silence:5000"});
                     c.time_.SetTimeout(200);
                   },
                   "EIdReadTimeout", "Read Timeout", false},
        FailureRow{"ClosesBeforeAnyByte", [](TimeClient& c) { c.Serve({"close"}); },
                   "EIdConnClosedGracefully", "Connection Closed Gracefully.", false},
        // Only an abort or a shutdown with bytes buffered ends like a close.
        FailureRow{"ResetAfterTwoBytes",
                   [](TimeClient& c) {
                     c.Serve({"hex:E93C;wait:100;hex:7F00;silence:2000"});
                     c.stack_.receive_error = 10054;
                     c.stack_.failing_receive = 2;
                   },
                   "EIdSocketError", "Socket Error # 10054\r\nConnection reset by peer.", false},
        FailureRow{"AbortedBeforeAnyByte",
                   [](TimeClient& c) {
                     c.Serve({"hex:E93C7F00;silence:2000"});
                     c.stack_.receive_error = 10053;
                     c.stack_.failing_receive = 1;
                   },
                   "EIdSocketError", "Socket Error # 10053\r\nSoftware caused connection abort.",
                   false},
        FailureRow{"Reset", [](TimeClient& c) { c.Serve({"wait:100;reset"}); }, "EIdSocketError",
                   "Socket Error # 10054\r\nConnection reset by peer.", false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct WaitRow {
  const char* name;
  int32_t timeout;
  int32_t read_timeout;
  int64_t at_least_ms;
  int64_t below_ms;
  friend std::ostream& operator<<(std::ostream& out, const WaitRow& row) { return out << row.name; }
};

class Waits : public TimeClient, public ::testing::WithParamInterface<WaitRow> {};

TEST_P(Waits, EndWithReadTimeoutWithinTheirBound) {
  Serve({"wait:3000;hex:E93C7F00"});
  time_.SetTimeout(GetParam().timeout);
  time_.SetReadTimeout(GetParam().read_timeout);
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(time_.ReadServerSeconds(), EIdReadTimeout);
  const int64_t elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, GetParam().at_least_ms);
  EXPECT_LT(elapsed, GetParam().below_ms);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, Waits,
                         ::testing::Values(WaitRow{"Timeout300", 300, 0, 290, 300 + 1500},
                                           // 0 polls: the server's answer is 3 s away.
                                           WaitRow{"TimeoutZeroFailsAtOnce", 0, 0, 0, 250},
                                           WaitRow{"MinusOneTakesReadTimeout", -1, 200, 190,
                                                   200 + 1500}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
}  // namespace quorvane::testing
