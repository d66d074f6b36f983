// The run sequence and the process around it, over the recording windowing
// and clock fakes and real loopback sockets (lookups answered by the fake
// stack); its numbers (port 37, the probe's 10 s, 2 s for each read) on the
// simulated peer, where waits cost nothing. The program always dials port
// 37, so each server here takes a loopback address of its own, from this
// suite's block. What each failure raises is the exchange tables' (net/,
// timeclient/), what the user sees of it the console table's (e2e/); here,
// what the run does with a failure: the privilege given up, the reason
// line, the box, in that order.
#include "app/run_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/failure_reports.h"
#include "app/options.h"
#include "app/program.h"
#include "app/report_text.h"
#include "fakes/fake_clock_platform.h"
#include "fakes/fake_elevation.h"
#include "fakes/fake_socket_stack.h"
#include "fakes/fake_windowing.h"
#include "platform/process.h"
#include "support/exchange_peer.h"
#include "support/loopback_block.h"
#include "support/scripted_server.h"
#include "support/stopwatch.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Scripts = std::vector<std::string>;

constexpr uint16_t kTimePort = 37;
// E9 3C 7F 00 is 2024-01-01 00:00:00 UTC (RFC 868 count 3913056000).
constexpr const char* kNewYear2024 = "hex:E93C7F00;close";
const SystemTime kNewYear2024Fields{2024, 1, 1, 1, 0, 0, 0, 0};

std::string ThisExecutable() {
  std::string path = ExecutablePath();
  return path.substr(path.find_last_of("/\\") + 1);
}

void ExpectLastChanceReport(const std::string& text, const std::string& class_name,
                            const std::string& message) {
  std::optional<LastChanceFields> report = ParseLastChanceReport(text);
  ASSERT_TRUE(report.has_value()) << text;
  EXPECT_EQ(report->class_name, class_name);
  EXPECT_EQ(report->module, ThisExecutable());
  EXPECT_TRUE(IsEightUpperHexDigits(report->address)) << report->address;
  EXPECT_EQ(report->message, message);
}

FakeWindowing* g_windowing = nullptr;
FakeClockPlatform* g_clock = nullptr;
bool g_give_up_succeeds = true;
Windowing& TestWindowing() { return *g_windowing; }
ClockPlatform& TestClock() { return *g_clock; }
// Logged in both fakes' call lists, so each shows where it came: after the
// clock services' last call, before any box.
constexpr const char* kGiveUp = "GiveUpClockPrivilege";
bool TestGiveUp() {
  g_windowing->calls.push_back(kGiveUp);
  g_clock->calls.push_back(kGiveUp);
  return g_give_up_succeeds;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  explicit RunSequenceTest(SocketStack& sockets = SystemSocketStack()) : stack_(sockets) {
    g_windowing = &windowing_;
    g_clock = &clock_;
    g_give_up_succeeds = true;
  }
  // The program never destroys its client; each test does, so that the next
  // one starts, as a process does, with none.
  void TearDown() override {
    delete TimeClient;
    TimeClient = nullptr;
  }

  int Program(const std::vector<std::string>& arguments) {
    return ProgramMain(arguments, {&TestWindowing, &TestClock, &TestGiveUp});
  }
  int Run(const std::vector<std::string>& arguments) {
    return RunProgram(arguments, windowing_, clock_, &TestGiveUp);
  }

  FakeSocketStack stack_;
  InstalledSocketStack installed_{stack_};
  FakeWindowing windowing_;
  FakeClockPlatform clock_;
};

TEST_F(RunSequenceTest, SetsTheClockFromTheFirstArgumentAndShowsTheHappyFace) {
  ScriptedServer server(SuiteAddress(0), kTimePort, Scripts{"text:probe;close", kNewYear2024});
  EXPECT_EQ(Run({SuiteAddress(0), SuiteAddress(1)}), 0);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("SetApplicationTitle(Quorvane v1.2)", kGiveUp, "ShowOutcomeBox(:o))"));
  EXPECT_THAT(clock_.set_times, ElementsAre(kNewYear2024Fields));
  // The privilege goes once the clock services have put it back and closed
  // the token, and nothing of theirs runs after that.
  ASSERT_THAT(clock_.calls, SizeIs(::testing::Ge(4u)));
  EXPECT_THAT(
      std::vector<std::string>(clock_.calls.end() - 4, clock_.calls.end()),
      ElementsAre("SetLocalTime(privileged)", "AdjustTokenPrivileges", "CloseHandle", kGiveUp));
  EXPECT_TRUE(server.WaitServed(2, 2000));
  EXPECT_EQ(server.Accepted(), 2);
  ASSERT_NE(TimeClient, nullptr);
  EXPECT_FALSE(TimeClient->Connected());
  EXPECT_THAT(stack_.looked_up, IsEmpty());
}

// A time daemon that keeps the clock is named before the clock call, which
// is made all the same; the step the backend measured is told once the
// privilege is gone, before the box.
TEST_F(RunSequenceTest, TellsOfAKeeperOfTheClockBeforeAndOfTheStepAfter) {
  ScriptedServer server(SuiteAddress(7), kTimePort, Scripts{"text:probe;close", kNewYear2024});
  clock_.other_time_keeper = "a daemon keeps this clock";
  clock_.clock_step_microseconds = -1'250'400;
  size_t clock_calls_at_warning = 0;
  windowing_.on_call = [&](const std::string& call) {
    if (call.rfind("ReportNote(quorvane: warning", 0) == 0) {
      clock_calls_at_warning = clock_.set_times.size();
    }
  };
  EXPECT_EQ(Run({SuiteAddress(7)}), 0);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("SetApplicationTitle(Quorvane v1.2)",
                          "ReportNote(quorvane: warning: a daemon keeps this clock)", kGiveUp,
                          "ReportNote(quorvane: " + SuiteAddress(7) +
                              ": clock stepped by -1.250 s)",
                          "ShowOutcomeBox(:o))"));
  EXPECT_EQ(clock_calls_at_warning, 0u);
  EXPECT_THAT(clock_.set_times, ElementsAre(kNewYear2024Fields));
}

// A clock that was not set has no step to tell, whatever the backend holds.
TEST_F(RunSequenceTest, ARefusedClockCallTellsNoStep) {
  ScriptedServer server(SuiteAddress(13), kTimePort, Scripts{"text:probe;close", kNewYear2024});
  clock_.set_local_time_ok = false;
  clock_.clock_step_microseconds = 5'000'000;
  EXPECT_EQ(Run({SuiteAddress(13)}), 0);
  EXPECT_THAT(windowing_.calls, Not(Contains(::testing::StartsWith("ReportNote("))));
  EXPECT_THAT(windowing_.outcome_texts, ElementsAre(":o("));
}

TEST_F(RunSequenceTest, WithoutAnArgumentTheDefaultServerIsAsked) {
  stack_.addresses["time.nist.gov"] = {SuiteIpv4(2)};
  ScriptedServer server(SuiteAddress(2), kTimePort, Scripts{kNewYear2024});
  EXPECT_EQ(Run({}), 0);
  EXPECT_THAT(stack_.looked_up, ElementsAre("time.nist.gov", "time.nist.gov"));
  EXPECT_THAT(windowing_.outcome_texts, ElementsAre(":o)"));
}

// The run's numbers, on the simulated peer: it dials port 37 (the one port
// the simulated stack answers on), gives the probe 10 s in all by this
// machine's clock, and each read of the exchange 2 s.
struct TimedCase {
  const char* name;
  std::vector<std::string> scripts;
  int64_t min_elapsed_ms, max_elapsed_ms;  // the simulation's time
  const char* outcome;
  const char* reason;  // after "quorvane: 127.0.0.1: "; "" for ":o)"
  int connections;
};

struct SimulatedPeerFirst {
  std::unique_ptr<ExchangePeer> peer_ = NewSimulatedPeer();
};

class TimedRunTest : public SimulatedPeerFirst,
                     public RunSequenceTest,
                     public ::testing::WithParamInterface<TimedCase> {
 protected:
  TimedRunTest() : RunSequenceTest(peer_->Stack()) {}
};

TEST_P(TimedRunTest, GivesUpWhereTheRunPromises) {
  const TimedCase& c = GetParam();
  peer_->Serve(c.scripts);
  const SteadyClock::time_point start = SteadyClock::now();
  EXPECT_EQ(Run({"127.0.0.1"}), 0);
  // The probe's bound counts on this machine's clock: the lower bound gives
  // way by the whole ms that clock moved during the run (the wait asked for
  // is the time left, rounded up).
  EXPECT_GE(peer_->ElapsedMs(), c.min_elapsed_ms - MillisecondsSince(start));
  EXPECT_LE(peer_->ElapsedMs(), c.max_elapsed_ms);
  EXPECT_EQ(peer_->Accepted(), c.connections);
  EXPECT_THAT(stack_.connected_ports, ::testing::Each(37));
  EXPECT_THAT(windowing_.outcome_texts, ElementsAre(c.outcome));
  if (*c.reason != '\0') {
    EXPECT_THAT(windowing_.calls,
                ::testing::Contains("ReportFailureReason(quorvane: 127.0.0.1: " +
                                    std::string(c.reason) + ")"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimedRunTest,
    ::testing::ValuesIn(std::vector<TimedCase>{
        {"ASilentProbeIsGivenUpAfterTenSeconds", {"silence:30000"}, 10000, 10000, ":o(",
         "Read Timeout", 1},
        {"AProbeJustInsideTenSecondsIsWaitedFor", {"wait:9900;close", kNewYear2024}, 9900, 9900,
         ":o)", "", 2},
        {"ASilentExchangeIsGivenUpAfterTwoSeconds", {"close", "silence:30000"}, 2000, 2000, ":o(",
         "Read Timeout", 2},
        {"EachReadOfTheExchangeWaitsUpToTwoSeconds",
         {"close", "hex:E9;wait:1990;hex:3C;wait:1990;hex:7F;wait:1990;hex:00;close"},
         3 * 1990,
         3 * 1990,
         ":o)",
         "",
         2},
    }),
    RowName<TimedCase>);

struct FailureCase {
  const char* name;
  std::string host;
  std::vector<std::string> scripts;  // empty: nothing listens there
  bool clock_accepts;
  int connections;
  size_t clock_calls;
  std::string reason;                 // after "quorvane: <host>: "
  uint32_t clock_error = 0;           // the last-error code a refused clock call leaves
  std::string clock_error_text = {};  // the system's text for it
  bool exit_code = false;             // run with --exit-code: the run ends with 2
};

class RunSequenceFailureTest : public RunSequenceTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunSequenceFailureTest, ShowsTheSadFaceOnceAndEndsAsAsked) {
  const FailureCase& c = GetParam();
  clock_.set_local_time_ok = c.clock_accepts;
  clock_.set_local_time_error = c.clock_error;
  clock_.message_text = c.clock_error_text;
  std::unique_ptr<ScriptedServer> server;
  if (!c.scripts.empty()) server = std::make_unique<ScriptedServer>(c.host, kTimePort, c.scripts);
  if (c.exit_code) {
    EXPECT_EQ(Run({"--exit-code", c.host}), 2);
  } else {
    EXPECT_EQ(Run({c.host}), 0);
  }
  // Given up whether or not the clock was ever asked, and before the reason
  // line and the box.
  EXPECT_THAT(windowing_.calls, ElementsAre("SetApplicationTitle(Quorvane v1.2)", kGiveUp,
                                            "ReportFailureReason(quorvane: " + std::string(c.host) +
                                                ": " + c.reason + ")",
                                            "ShowOutcomeBox(:o()"));
  EXPECT_EQ(clock_.calls.back(), kGiveUp);
  if (c.clock_error != 0) {
    EXPECT_EQ(clock_.last_format_code, c.clock_error);
  }
  EXPECT_THAT(clock_.set_times, SizeIs(c.clock_calls));
  if (server) {
    EXPECT_TRUE(server->WaitServed(c.connections, 2000));
    EXPECT_EQ(server->Accepted(), c.connections);
  }
  EXPECT_FALSE(TimeClient->Connected());
}

const FailureCase kFailureCases[] = {
    // A failed probe: no second connection. A reset would do on Linux, but
    // wine reports it as an orderly close.
    {"ProbeTooLongMeansNoSecondConnection",
     SuiteAddress(4),
     {"stream:3000"},
     true,
     1,
     0,
     "The server sent more than 65536 bytes without closing the connection.",
     0,
     "",
     true},
    // The system's text for the code the refused call left, trimmed.
    {"ClockRefused",
     SuiteAddress(5),
     {kNewYear2024},
     false,
     2,
     1,
     "Cannot set the clock: A required privilege is not held by the client",
     1314,
     "A required privilege is not held by the client.\r\n",
     true},
    {"ClockRefusedWithoutASystemText",
     SuiteAddress(12),
     {kNewYear2024},
     false,
     2,
     1,
     "Cannot set the clock (error 1314)",
     1314,
     ""},
    // No answer, in band: the run gives the reason.
    {"CountOfZero",
     SuiteAddress(6),
     {"close", "hex:00000000;close"},
     true,
     2,
     0,
     "No usable answer (fewer than 4 bytes, or a count of 0)",
     0,
     "",
     true},
    // A failed exchange, after a probe that went well.
    {"ExchangeClosesBeforeAnyByte",
     SuiteAddress(14),
     {"close", "close"},
     true,
     2,
     0,
     "Connection Closed Gracefully.",
     0,
     "",
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, RunSequenceFailureTest, ::testing::ValuesIn(kFailureCases),
                         RowName<FailureCase>);

struct BoxFailureCase {
  const char* name;
  int address;                       // in this suite's block
  std::vector<std::string> scripts;  // empty: nothing listens there
  bool clock_accepts;
  std::vector<int> failing_outcome_boxes;
  bool reason_fails;
  size_t clock_calls;
  // The windowing calls after the title; "@" stands for "quorvane: <address>: ".
  std::vector<std::string> calls;
};

class BoxFailureTest : public RunSequenceTest,
                       public ::testing::WithParamInterface<BoxFailureCase> {};

// Each ":o(" box has its reason line; a box that fails is a failure like any
// other, with the privilege given up again before its line; the line is for
// the log only, and when it cannot be written the run goes on as it would
// have.
TEST_P(BoxFailureTest, EndInTheSadBoxWithItsOwnReason) {
  const BoxFailureCase& c = GetParam();
  const std::string address = SuiteAddress(c.address);
  std::unique_ptr<ScriptedServer> server;
  if (!c.scripts.empty()) server = std::make_unique<ScriptedServer>(address, kTimePort, c.scripts);
  clock_.set_local_time_ok = c.clock_accepts;
  clock_.set_local_time_error = 1;
  clock_.message_text = "Operation not permitted";
  windowing_.failing_outcome_boxes = c.failing_outcome_boxes;
  windowing_.fail_reason = c.reason_fails;
  EXPECT_EQ(Run({address}), 0);
  std::vector<std::string> expected = {"SetApplicationTitle(Quorvane v1.2)", kGiveUp};
  for (std::string call : c.calls) {
    if (const size_t at = call.find('@'); at != std::string::npos) {
      call.replace(at, 1, "quorvane: " + address + ": ");
    }
    expected.push_back(call);
  }
  EXPECT_THAT(windowing_.calls, ElementsAreArray(expected));
  EXPECT_THAT(clock_.set_times, SizeIs(c.clock_calls));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoxFailureTest,
    ::testing::ValuesIn(std::vector<BoxFailureCase>{
        {"AHappyBoxThatFailsEndsInTheSadOne",
         8,
         {kNewYear2024},
         true,
         {1},
         false,
         1,
         {"ShowOutcomeBox(:o))", kGiveUp, "ReportFailureReason(@The box could not be shown)",
          "ShowOutcomeBox(:o()"}},
        {"ASadBoxThatFailsIsShownAgainWithItsOwnReason",
         15,
         {kNewYear2024},
         false,
         {1},
         false,
         1,
         {"ReportFailureReason(@Cannot set the clock: Operation not permitted)",
          "ShowOutcomeBox(:o()", kGiveUp, "ReportFailureReason(@The box could not be shown)",
          "ShowOutcomeBox(:o()"}},
        {"AReasonLineThatFailsChangesNothing",
         3,
         {},
         true,
         {},
         true,
         0,
         {"ReportFailureReason(@Socket Error # 10061 Connection refused.)",
          "ShowOutcomeBox(:o()"}},
    }),
    RowName<BoxFailureCase>);

TEST_F(RunSequenceTest, ASadBoxThatFailsIsReportedAfterTheConnectionIsClosed) {
  ScriptedServer server(SuiteAddress(9), kTimePort,
                        Scripts{kNewYear2024, kNewYear2024, "silence:5000"});
  windowing_.failing_outcome_boxes = {1, 2};
  bool connected_at_report = true;
  windowing_.on_call = [&](const std::string& call) {
    // A connection left open while the box is up: the clean-up must close it.
    if (call == "ShowOutcomeBox(:o))") TimeClient->OpenConnection();
    if (call == "ShowLastChanceReport") connected_at_report = TimeClient->Connected();
  };
  EXPECT_EQ(Program({SuiteAddress(9)}), kLastChanceExitCode);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("InitializeApplication", "SetApplicationTitle(Quorvane v1.2)", kGiveUp,
                          "ShowOutcomeBox(:o))", kGiveUp,
                          "ReportFailureReason(quorvane: " + SuiteAddress(9) +
                              ": The box could not be shown)",
                          "ShowOutcomeBox(:o()", kGiveUp, "ShowLastChanceReport"));
  EXPECT_FALSE(connected_at_report);
  EXPECT_EQ(windowing_.report_caption, "Application Error");
  ExpectLastChanceReport(windowing_.report_text, "Exception", "The box could not be shown.");
}

TEST_F(RunSequenceTest, ASocketLayerThatCannotStartIsReportedAndNoBoxIsShown) {
  stack_.start_outcome = FakeSocketStack::StartOutcome::kLibraryMissing;
  stack_.load_error_text = "The specified module could not be found.";
  EXPECT_EQ(Program({SuiteAddress(0)}), kLastChanceExitCode);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("InitializeApplication", "SetApplicationTitle(Quorvane v1.2)", kGiveUp,
                          "ShowLastChanceReport"));
  ExpectLastChanceReport(
      windowing_.report_text, "EIdWS2StubError",
      "Error on loading Winsock2 library (ws2_32.dll): The specified module could not be found.");
  EXPECT_EQ(TimeClient, nullptr);
}

TEST_F(RunSequenceTest, AFailedStartShowsTheRunTimeErrorBoxAndEndsWith217) {
  windowing_.fail_initialize = true;
  EXPECT_EQ(Program({SuiteAddress(0)}), 217);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("InitializeApplication", kGiveUp, "ShowRuntimeErrorBox"));
  EXPECT_EQ(windowing_.report_caption, "Error");
  const std::string kStart = "Runtime error 217 at ";
  ASSERT_EQ(windowing_.report_text.substr(0, kStart.size()), kStart);
  EXPECT_TRUE(IsEightUpperHexDigits(windowing_.report_text.substr(kStart.size())))
      << windowing_.report_text;
  EXPECT_EQ(TimeClient, nullptr);
}

TEST_F(RunSequenceTest, WithExitCodeASetClockEndsWithZero) {
  ScriptedServer server(SuiteAddress(16), kTimePort, Scripts{kNewYear2024});
  EXPECT_EQ(Run({SuiteAddress(16), "--exit-code"}), 0);
  EXPECT_THAT(windowing_.outcome_texts, ElementsAre(":o)"));
  EXPECT_THAT(clock_.set_times, ElementsAre(kNewYear2024Fields));
}

// The status follows the box the user saw: a ":o)" that could not be shown
// ended in ":o(".
TEST_F(RunSequenceTest, WithExitCodeAHappyBoxThatFailsEndsWithTwo) {
  ScriptedServer server(SuiteAddress(17), kTimePort, Scripts{kNewYear2024});
  windowing_.failing_outcome_boxes = {1};
  EXPECT_EQ(Run({"--exit-code", SuiteAddress(17)}), 2);
  EXPECT_THAT(windowing_.outcome_texts, ElementsAre(":o)", ":o("));
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string call;  // the one call after the title and the privilege's going
  int exit_code;
};

class AnsweredWithoutTheNetworkTest : public RunSequenceTest,
                                      public ::testing::WithParamInterface<AnswerCase> {};

// Nothing is started, looked up or connected, and no clock call is made:
// the privilege goes before the text is shown.
TEST_P(AnsweredWithoutTheNetworkTest, ShowsItsTextAndStartsNothing) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(Run(c.arguments), c.exit_code);
  EXPECT_THAT(windowing_.calls, ElementsAre("SetApplicationTitle(Quorvane v1.2)", kGiveUp, c.call));
  EXPECT_THAT(clock_.calls, ElementsAre(kGiveUp));
  EXPECT_EQ(stack_.starts, 0);
  EXPECT_THAT(stack_.looked_up, IsEmpty());
  EXPECT_EQ(TimeClient, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnsweredWithoutTheNetworkTest,
    ::testing::ValuesIn(std::vector<AnswerCase>{
        {"Help", {"--help", "time.example"}, "ShowAnswer(" + HelpText() + ")", 0},
        {"Version", {"--version"}, "ShowAnswer(" + VersionText() + ")", 0},
        {"UnknownOption",
         {"time.example", "--bogus", "--help"},
         "ShowUsageError(quorvane: unknown option --bogus\nUsage: quorvane [--print] "
         "[--exit-code] [--help] [--version] [--] [SERVER]\n)",
         2},
        {"LoneDash", {"-"}, "ShowUsageError(" + UsageErrorText("-") + ")", 2},
    }),
    RowName<AnswerCase>);

// The wall clock of the fake, `seconds` after 1970.
uint64_t FileTimeAt(int64_t unix_seconds, int64_t extra_100ns = 0) {
  return kFileTimeOfUnixEpoch + static_cast<uint64_t>(unix_seconds * 10'000'000 + extra_100ns);
}

// --print asks as a setting run asks, holds nothing from before the first
// connection, and never comes near the clock call or the zone.
TEST_F(RunSequenceTest, PrintShowsTheServersTimeAndTheOffsetAndSetsNothing) {
  ScriptedServer server(SuiteAddress(18), kTimePort, Scripts{"text:probe;close", kNewYear2024});
  // Counter readings of the exchange, in ms: 3 s apart, so 1 s of delay.
  clock_.counter_script = {0, 3000};
  // 2023-12-31 23:59:55.9: this clock 6 s behind the corrected count, in
  // whole seconds.
  clock_.system_file_time = FileTimeAt(1'704'067'195, 9'000'000);
  EXPECT_EQ(Run({"--print", SuiteAddress(18), "--exit-code"}), 0);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("SetApplicationTitle(Quorvane v1.2)", kGiveUp,
                          "ShowAnswer(2024-01-01T00:00:01Z +6\n)"));
  EXPECT_EQ(clock_.calls.front(), kGiveUp);
  for (const char* never : {"OpenProcessToken", "AdjustTokenPrivileges", "SetLocalTime",
                            "SetLocalTime(privileged)", "GetTimeZoneInformation"}) {
    EXPECT_THAT(clock_.calls, Not(Contains(never)));
  }
  EXPECT_THAT(clock_.set_times, IsEmpty());
  EXPECT_TRUE(server.WaitServed(2, 2000));
  EXPECT_EQ(server.Accepted(), 2);
  EXPECT_FALSE(TimeClient->Connected());
}

struct PrintFailureCase {
  const char* name;
  int address;
  std::vector<std::string> scripts;  // empty: nothing listens there
  std::string reason;
};

class PrintFailureTest : public RunSequenceTest,
                         public ::testing::WithParamInterface<PrintFailureCase> {};

// The reason line as for a setting run, then ":o(" where the time would have
// been (a message, not a box), and 2 with or without --exit-code.
TEST_P(PrintFailureTest, SaysWhyShowsTheSadFaceAndEndsWithTwo) {
  const PrintFailureCase& c = GetParam();
  const std::string host = SuiteAddress(c.address);
  std::unique_ptr<ScriptedServer> server;
  if (!c.scripts.empty()) server = std::make_unique<ScriptedServer>(host, kTimePort, c.scripts);
  EXPECT_EQ(Run({"--print", host}), 2);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("SetApplicationTitle(Quorvane v1.2)", kGiveUp,
                          "ReportFailureReason(quorvane: " + host + ": " + c.reason + ")",
                          "ShowAnswer(:o(\n)"));
  EXPECT_THAT(clock_.set_times, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintFailureTest,
    ::testing::ValuesIn(std::vector<PrintFailureCase>{
        {"Refused", 3, {}, "Socket Error # 10061 Connection refused."},
        {"CountOfZero", 19, {"close", "hex:00000000;close"}, kNoUsableAnswer},
    }),
    RowName<PrintFailureCase>);

// A ":o(" that cannot be shown is a failure of showing, as for the box:
// the last-chance report says so.
TEST_F(RunSequenceTest, APrintedSadFaceThatCannotBeShownIsReported) {
  windowing_.fail_messages = true;
  EXPECT_EQ(Program({"--print", SuiteAddress(3)}), kLastChanceExitCode);
  EXPECT_THAT(windowing_.messages, ElementsAre(":o(\n"));
  EXPECT_EQ(windowing_.calls.back(), "ShowLastChanceReport");
  ExpectLastChanceReport(windowing_.report_text, "Exception", "The message could not be shown.");
}

// However the program starts, the privilege is out of force before the run
// begins, so before the socket layer starts and anything is looked up (the
// clock services raise it again for the clock call alone: SetLocalClock's
// tests); the run's giving up comes after.
// --- the elevated start (UAC) --------------------------------------------------

struct ElevationDecisionCase {
  const char* name;
  RunMode mode;
  ElevationType type;
  bool holds_privilege;
  bool asks;
};

class ElevationDecisionTest : public ::testing::TestWithParam<ElevationDecisionCase> {};

TEST_P(ElevationDecisionTest, OnlyAClockRunOfAFilteredAdministratorWithoutThePrivilegeAsks) {
  const ElevationDecisionCase& c = GetParam();
  EXPECT_EQ(AsksForElevation(c.mode, {c.type, c.holds_privilege}), c.asks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElevationDecisionTest,
    ::testing::Values(
        ElevationDecisionCase{"FilteredAdministrator", RunMode::kSetClock,
                              ElevationType::kLimited, false, true},
        // Granted to the filtered token itself (a policy): nothing to ask.
        ElevationDecisionCase{"FilteredTokenHoldingThePrivilege", RunMode::kSetClock,
                              ElevationType::kLimited, true, false},
        ElevationDecisionCase{"ElevatedAdministrator", RunMode::kSetClock, ElevationType::kFull,
                              true, false},
        // Elevated already and still without it: asking again cannot help.
        ElevationDecisionCase{"ElevatedWithoutThePrivilege", RunMode::kSetClock,
                              ElevationType::kFull, false, false},
        ElevationDecisionCase{"StandardUser", RunMode::kSetClock, ElevationType::kDefault, false,
                              false},
        // LOCAL SERVICE, the scheduled task's account; UAC off.
        ElevationDecisionCase{"AccountHoldingThePrivilege", RunMode::kSetClock,
                              ElevationType::kDefault, true, false},
        ElevationDecisionCase{"Print", RunMode::kPrint, ElevationType::kLimited, false, false},
        ElevationDecisionCase{"Help", RunMode::kHelp, ElevationType::kLimited, false, false},
        ElevationDecisionCase{"Version", RunMode::kVersion, ElevationType::kLimited, false,
                              false},
        ElevationDecisionCase{"UsageError", RunMode::kUsageError, ElevationType::kLimited, false,
                              false}),
    RowName<ElevationDecisionCase>);

class ElevatedRunTest : public RunSequenceTest {
 protected:
  ElevatedRunTest() { elevation_.standing = {ElevationType::kLimited, false}; }
  int RunAsking(const std::vector<std::string>& arguments) {
    return RunProgram(arguments, windowing_, clock_, &TestGiveUp, elevation_);
  }
  std::string Started(const std::string& parameters) {
    return "RunElevated(" + ExecutablePath() + ", " + parameters + ")";
  }
  FakeElevation elevation_;
};

// The elevated instance makes the whole run with the same arguments; this
// one makes no connection, no lookup, no clock call and shows no box, and
// ends with that instance's status.
TEST_F(ElevatedRunTest, TheElevatedInstanceMakesTheRunAndItsStatusIsTheRuns) {
  elevation_.result = {.ran = true, .exit_code = 2, .error = 0};
  EXPECT_EQ(RunAsking({"--exit-code", "time.example", "a b"}), 2);
  EXPECT_THAT(elevation_.starts,
              ElementsAre(Started("\"--exit-code\" \"time.example\" \"a b\"")));
  EXPECT_THAT(windowing_.calls, ElementsAre("SetApplicationTitle(Quorvane v1.2)", kGiveUp));
  EXPECT_THAT(stack_.looked_up, IsEmpty());
  EXPECT_THAT(stack_.connected_ports, IsEmpty());
  EXPECT_THAT(clock_.set_times, IsEmpty());
  EXPECT_EQ(TimeClient, nullptr);
}

struct ElevationRefusedCase {
  const char* name;
  uint32_t error;
  std::string message_text;  // the system's, for `error`
  std::vector<std::string> arguments;
  int exit_code;
  std::string line;
};

class ElevationRefusedTest : public ElevatedRunTest,
                             public ::testing::WithParamInterface<ElevationRefusedCase> {};

TEST_P(ElevationRefusedTest, ShowsTheSadFaceAndSaysWhy) {
  const ElevationRefusedCase& c = GetParam();
  elevation_.result = {.ran = false, .exit_code = 0, .error = c.error};
  clock_.message_text = c.message_text;
  EXPECT_EQ(RunAsking(c.arguments), c.exit_code);
  EXPECT_THAT(elevation_.starts, SizeIs(1));
  EXPECT_THAT(windowing_.calls,
              ElementsAre("SetApplicationTitle(Quorvane v1.2)", kGiveUp,
                          "ReportFailureReason(" + c.line + ")", "ShowOutcomeBox(:o()"));
  EXPECT_THAT(stack_.connected_ports, IsEmpty());
  EXPECT_THAT(clock_.set_times, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElevationRefusedTest,
    ::testing::Values(
        // ERROR_CANCELLED: the user said no at the prompt.
        ElevationRefusedCase{"Declined", 1223, "The operation was canceled by the user.",
                             {"time.example"}, 0,
                             "quorvane: time.example: Elevation declined"},
        ElevationRefusedCase{"DeclinedWithTheExitCode", 1223, "", {"--exit-code"}, 2,
                             "quorvane: time.nist.gov: Elevation declined"},
        ElevationRefusedCase{"FailedWithTheSystemsText", 1260,
                             "This program is blocked by group policy.", {"time.example"}, 0,
                             "quorvane: time.example: Cannot start elevated: This program is "
                             "blocked by group policy"},
        ElevationRefusedCase{"FailedWithoutAText", 5, "", {"time.example"}, 0,
                             "quorvane: time.example: Cannot start elevated (error 5)"}),
    RowName<ElevationRefusedCase>);

// What sets nothing never asks, from the same filtered token.
TEST_F(ElevatedRunTest, HelpVersionAUsageErrorAndPrintNeverAsk) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"--bogus"}}) {
    RunAsking(arguments);
  }
  // Nothing listens there: the print fails, without asking.
  EXPECT_EQ(RunAsking({"--print", SuiteAddress(3)}), kNotDoneExitCode);
  EXPECT_THAT(elevation_.starts, IsEmpty());
}

TEST_F(RunSequenceTest, ThePrivilegeIsTakenOutOfForceFirstThing) {
  EXPECT_EQ(Program({SuiteAddress(3)}), 0);
  EXPECT_THAT(clock_.calls,
              ElementsAre("PlatformId", "GetCurrentProcess", "OpenProcessToken",
                          "LookupPrivilegeValueA", "AdjustTokenPrivileges", "CloseHandle", kGiveUp));
  EXPECT_THAT(clock_.adjusted_to, ElementsAre(TokenPrivileges{1, {20, 0}, 0}));
  EXPECT_EQ(clock_.open_tokens, 0);
  EXPECT_THAT(windowing_.outcome_texts, ElementsAre(":o("));
}

struct LoweringFailureCase {
  const char* name;
  bool open_token_ok;
  bool lookup_ok;
  bool adjust_ok;
};

class LoweringFailsTest : public RunSequenceTest,
                          public ::testing::WithParamInterface<LoweringFailureCase> {};

// A privilege that cannot be taken out of force would be in force through
// the lookup: the run does not start, and the report says why.
TEST_P(LoweringFailsTest, NothingIsLookedUpAndTheReportSaysWhy) {
  const LoweringFailureCase& c = GetParam();
  clock_.open_token_ok = c.open_token_ok;
  clock_.lookup_ok = c.lookup_ok;
  clock_.adjust_ok = c.adjust_ok;
  EXPECT_EQ(Program({SuiteAddress(3)}), kLastChanceExitCode);
  EXPECT_THAT(windowing_.calls, ElementsAre("InitializeApplication", kGiveUp,
                                            "ShowLastChanceReport"));
  EXPECT_EQ(stack_.starts, 0);
  EXPECT_EQ(clock_.open_tokens, 0);
  ExpectLastChanceReport(windowing_.report_text, "EClockPrivilegeHeld",
                         "The privilege to set the clock could not be taken out of force.");
}

INSTANTIATE_TEST_SUITE_P(Table, LoweringFailsTest,
                         ::testing::ValuesIn(std::vector<LoweringFailureCase>{
                             {"TokenCannotBeOpened", false, true, true},
                             {"PrivilegeUnknown", true, false, true},
                             {"AdjustmentRefused", true, true, false},
                         }),
                         RowName<LoweringFailureCase>);

struct HeldCase {
  const char* name;
  std::string host;
  std::vector<std::string> scripts;  // empty: nothing listens there
  size_t clock_calls;
};

class PrivilegeKeptTest : public RunSequenceTest, public ::testing::WithParamInterface<HeldCase> {};

// A privilege that stays is not an outcome: no outcome box at all, whatever
// the clock call did, and the report says why.
TEST_P(PrivilegeKeptTest, NoOutcomeBoxIsShownAndTheReportSaysWhy) {
  const HeldCase& c = GetParam();
  g_give_up_succeeds = false;
  std::unique_ptr<ScriptedServer> server;
  if (!c.scripts.empty()) server = std::make_unique<ScriptedServer>(c.host, kTimePort, c.scripts);
  EXPECT_EQ(Program({c.host}), kLastChanceExitCode);
  EXPECT_THAT(windowing_.calls,
              ElementsAre("InitializeApplication", "SetApplicationTitle(Quorvane v1.2)", kGiveUp,
                          kGiveUp, "ShowLastChanceReport"));
  EXPECT_THAT(windowing_.outcome_texts, IsEmpty());
  EXPECT_THAT(clock_.set_times, SizeIs(c.clock_calls));
  ExpectLastChanceReport(windowing_.report_text, "EClockPrivilegeHeld",
                         "The privilege to set the clock could not be given up.");
  EXPECT_FALSE(TimeClient->Connected());
}

INSTANTIATE_TEST_SUITE_P(Table, PrivilegeKeptTest,
                         ::testing::ValuesIn(std::vector<HeldCase>{
                             {"AfterTheClockCall", SuiteAddress(10), {kNewYear2024}, 1},
                             {"WhenTheProbeFailed", SuiteAddress(11), {}, 0},
                         }),
                         RowName<HeldCase>);

}  // namespace
}  // namespace quorvane::testing
