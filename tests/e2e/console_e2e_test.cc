// The real Linux program on the console against scripted servers, each on a
// loopback address of its own (the program always dials port 37), and in a
// namespace whose lookups fail without leaving the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/report_text.h"
#include "e2e/e2e_helpers.h"
#include "e2e/program_runner.h"
#include "platform/box_plugin.h"
#include "support/files.h"
#include "support/full_accept_queue.h"
#include "support/loopback_block.h"
#include "support/scripted_server.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr uint16_t kTimePort = 37;

// What standard error holds after a ":o(" for `server`: the one reason line;
// nothing when `reason` is empty.
std::string ReasonLine(const std::string& server, const std::string& reason) {
  return reason.empty() ? "" : "quorvane: " + server + ": " + reason + "\n";
}

constexpr const char* kNoUsableAnswer = "No usable answer (fewer than 4 bytes, or a count of 0)";
constexpr const char* kRefused = "Socket Error # 10061 Connection refused.";

struct ScriptedCase {
  const char* name;
  int address;                       // in this suite's block
  std::vector<std::string> scripts;  // probe, exchange (the last repeats); none: nothing listens
  const char* outcome;
  // On standard error after "quorvane: <address>: " for ":o("; empty for ":o)".
  const char* reason;
  int connections;
  int64_t requested_unix_seconds = 0;  // -1: the server's clock; 0: no clock call
  double min_seconds = 0;
  double max_seconds = 5;
  int64_t wall_clock = 0;  // the program's wall clock (see ProgramRun); 0: this machine's
  bool preload_shim = true;  // false: the kernel answers the clock call (and no call is recorded)
};

class ScriptedServerTest : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedServerTest, ShowsTheOutcomeAndEndsWithZero) {
  const ScriptedCase& c = GetParam();
  const std::string address = SuiteAddress(c.address);
  std::optional<ScriptedServer> server;
  if (!c.scripts.empty()) server.emplace(address, kTimePort, c.scripts);
  const int64_t server_time = static_cast<int64_t>(Rfc868Now()) - kRfc868ToUnixSeconds;
  RunOutcome run = RunSafely(
      {.arguments = {address}, .preload_shim = c.preload_shim, .wall_clock = c.wall_clock});

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(c.outcome) + "\n");
  if (std::string(c.outcome) == ":o)") {
    EXPECT_TRUE(IsSteppedLine(run.err, run, address));
  } else {
    EXPECT_EQ(run.err, ReasonLine(address, c.reason));
  }
  if (server) {
    EXPECT_TRUE(server->WaitServed(c.connections, 2000));
    EXPECT_EQ(server->Accepted(), c.connections);
  }
  EXPECT_GE(run.seconds, c.min_seconds);
  EXPECT_LE(run.seconds, c.max_seconds);
  if (c.requested_unix_seconds == 0) {
    EXPECT_THAT(run.clock_calls, IsEmpty());
  } else {
    ASSERT_THAT(run.clock_calls, SizeIs(1));
    const ShimCall& call = run.clock_calls[0];
    EXPECT_EQ(call.call, "clock_settime");
    EXPECT_EQ(call.clock, 0);  // CLOCK_REALTIME
    EXPECT_EQ(call.requested_nanoseconds, 0);
    if (c.requested_unix_seconds > 0) {
      EXPECT_EQ(call.requested_seconds, c.requested_unix_seconds);
    } else {
      EXPECT_NEAR(static_cast<double>(call.requested_seconds), static_cast<double>(server_time), 1);
    }
  }
}

const ScriptedCase kScriptedCases[] = {
    {"ServerTimeSetsTheClock", 0, {"time;close"}, ":o)", "", 2, -1},
    // 3913056000 is 2024-01-01 00:00:00 UTC; pieces 100 ms apart add no second.
    {"CountInPiecesSetsThatTime",
     1,
     {"time;close", "hex:E9;wait:100;hex:3C;wait:100;hex:7F00;close"},
     ":o)",
     "",
     2,
     1'704'067'200},
    {"ProbeMayBeEmpty", 2, {"close", "time;close"}, ":o)", "", 2, -1},
    // The count, then a reset at once: the answer came before it.
    {"AnswerThenResetSetsTheClock", 16, {"time;close", "time;reset"}, ":o)", "", 2, -1},
    {"TwoBytesThenClose",
     3,
     {"time;close", "hex:E93C;close"},
     ":o(",
     kNoUsableAnswer,
     2},
    {"CountOfZero", 4, {"time;close", "hex:00000000;close"}, ":o(", kNoUsableAnswer, 2},
    {"ExchangeClosesBeforeAnyByte",
     5,
     {"time;close", "close"},
     ":o(",
     "Connection Closed Gracefully.",
     2},
    {"ProbeResetMakesNoSecondConnection",
     6,
     {"wait:100;reset"},
     ":o(",
     "Socket Error # 10054 Connection reset by peer.",
     1},
    {"SilentExchangeGivesUpAfterTheTimeout",
     7,
     {"time;close", "silence:8000"},
     ":o(",
     "Read Timeout",
     2,
     0,
     2.0,
     4.0},
    {"EndlessProbeGivesUpAtItsSize",
     17,
     {"stream:3000"},
     ":o(",
     "The server sent more than 65536 bytes without closing the connection.",
     1},
    // A wall clock beyond any calendar year the C library can hold (3e9
    // years on): the zone's offset cannot be had, and the system says why.
    {"ZoneUnknownLeavesTheClockAlone",
     18,
     {"time;close"},
     ":o(",
     "Value too large for defined data type",
     2,
     0,
     0,
     5,
     100'000'000'000'000'000},
    {"RefusedConnectionGivesTheSadFaceAtOnce", 9, {}, ":o(", kRefused, 0, 0, 0, 2.0},
    // The first count of the span (80 00 00 00) is 1968-01-20 03:14:08, a
    // time Linux will not set: the system's own refusal, with the kernel's
    // answer (no shim), names the time itself, whether or not the
    // capability is there.
    {"ATimeBefore1970IsRefusedByTheSystem",
     19,
     {"close", "hex:80000000;close"},
     ":o(",
     "Cannot set the clock: Invalid argument",
     2,
     0,
     0,
     5,
     0,
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, ScriptedServerTest, ::testing::ValuesIn(kScriptedCases),
                         RowName<ScriptedCase>);

// A server that answers no connection attempt, as behind a firewall that
// drops them: the program gives up when Windows would, after 21 s, instead
// of after Linux's two minutes of retries. The run's own deadline ends a
// program that does not give up, so the test fails rather than waits.
TEST(ConsoleTest, AnUnansweredConnectGivesUpWhenWindowsWould) {
  FullAcceptQueue silent(SuiteAddress(14), kTimePort);
  ASSERT_TRUE(silent.Full());
  RunOutcome run = RunSafely({.arguments = {SuiteAddress(14)}, .deadline_ms = 40'000});
  // Windows' SYN and its two retransmissions, 3 + 6 + 12 s: the promise, not
  // the program's own constant. Not before it; after it, the start-up and
  // the load of a busy machine.
  const double limit_seconds = 21.0;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, ":o(\n");
  EXPECT_EQ(run.err, ReasonLine(SuiteAddress(14), "Socket Error # 10060 Connection timed out."));
  EXPECT_GE(run.seconds, limit_seconds);
  EXPECT_LT(run.seconds, limit_seconds + 3);
  EXPECT_THAT(run.clock_calls, IsEmpty());
  EXPECT_TRUE(silent.Full());  // nothing else got in
}

TEST(ConsoleTest, OnlyTheFirstNonEmptyArgumentCounts) {
  ScriptedServer first(SuiteAddress(10), kTimePort, {"time;close"});
  ScriptedServer second(SuiteAddress(11), kTimePort, {"time;close"});
  RunOutcome run = RunSafely({.arguments = {"", SuiteAddress(10), SuiteAddress(11)}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, ":o)\n");
  EXPECT_TRUE(first.WaitServed(2, 2000));
  EXPECT_EQ(first.Accepted(), 2);
  EXPECT_EQ(second.Accepted(), 0);
  EXPECT_THAT(run.clock_calls, SizeIs(1));
}

struct LookupCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* looked_up;    // the one name handed to the resolver
  const char* shown_as;     // the name on the reason line
  bool on_the_wire = true;  // false: the C library sends no query for it
};

class HermeticLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(HermeticLookupTest, AFailedLookupGivesTheSadFace) {
  const LookupCase& c = GetParam();
  RunOutcome run = RunSafely({.arguments = c.arguments, .hermetic_lookups = true});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ":o(\n");
  EXPECT_EQ(run.err, ReasonLine(c.shown_as, "Socket Error # 11001 Host not found."));
  EXPECT_THAT(run.clock_calls, IsEmpty());
  // One lookup, of exactly that name; the C library puts a valid one on the wire.
  EXPECT_THAT(run.names_resolved, ElementsAre(c.looked_up));
  if (c.on_the_wire) {
    EXPECT_THAT(run.names_looked_up, Contains(c.looked_up));
  }
  EXPECT_THAT(run.names_looked_up, Each(c.looked_up));
}

const LookupCase kLookupCases[] = {
    {"NoArgumentAsksForTheDefaultServer", {}, "time.nist.gov", "time.nist.gov"},
    {"EmptyArgumentCountsAsNone", {""}, "time.nist.gov", "time.nist.gov"},
    {"UnknownName", {"no-such-host.invalid"}, "no-such-host.invalid", "no-such-host.invalid"},
    // The whole name, blank and all, reaches the lookup.
    {"NameWithBlanksIsTakenAsItIs", {"time server"}, "time server", "time server", false},
    // A name as typed cannot make the line read as another (a carriage
    // return would let its tail overwrite the head on a terminal).
    {"NameWithAControlCharacterCannotForgeALine",
     {"bad\rquorvane: 127.0.0.1: fine"},
     "bad\rquorvane: 127.0.0.1: fine",
     "bad\\x0Dquorvane: 127.0.0.1: fine",
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, HermeticLookupTest, ::testing::ValuesIn(kLookupCases),
                         RowName<LookupCase>);

// The last-chance report on standard error, after its caption line; gives
// the address it names.
uintptr_t CheckLastChanceReport(const std::string& err, const std::string& class_name,
                                const std::string& module, const std::string& message) {
  const std::string kCaption = "Application Error\n";
  std::optional<LastChanceFields> report;
  if (err.rfind(kCaption, 0) == 0) report = ParseLastChanceReport(err.substr(kCaption.size()));
  if (!report) {
    ADD_FAILURE() << "not a last-chance report: " << err;
    return 0;
  }
  EXPECT_EQ(report->class_name, class_name);
  EXPECT_EQ(report->module, module);
  EXPECT_EQ(report->message, message);
  EXPECT_TRUE(IsEightUpperHexDigits(report->address)) << report->address;
  return std::stoul(report->address, nullptr, 16);
}

TEST(ConsoleTest, AFullStandardOutputEndsInTheLastChanceReport) {
  ScriptedServer server(SuiteAddress(12), kTimePort, {"time;close"});
  RunOutcome run = RunSafely({.arguments = {SuiteAddress(12)}, .stdout_path = "/dev/full"});
  EXPECT_EQ(run.exit_code, 1);
  // The clock was set and said so; the ":o)" box failed, so the ":o(" box
  // came with its line, then failed too.
  const size_t stepped_end = run.err.find('\n') + 1;
  EXPECT_TRUE(IsSteppedLine(run.err.substr(0, stepped_end), run, SuiteAddress(12)));
  const std::string line =
      ReasonLine(SuiteAddress(12), "Cannot write to standard output: No space left on device");
  ASSERT_EQ(run.err.substr(stepped_end, line.size()), line);
  uintptr_t offset =
      CheckLastChanceReport(run.err.substr(stepped_end + line.size()), "EInOutError", "quorvane",
                            "Cannot write to standard output: No space left on device.");
  EXPECT_THAT(FunctionAt(QUORVANE_PROGRAM, offset), ::testing::HasSubstr("ShowOutcomeBox"));
  // The clock was set before the ":o)" box failed; the ":o(" box failed too.
  EXPECT_THAT(run.clock_calls, SizeIs(1));
  EXPECT_EQ(server.Accepted(), 2);
}

// A box plugin that fails on a display: the ":o(" box fails, and so does the
// box of the last-chance report that follows; the report then goes to
// standard error, so it is never lost. The program is copied beside the
// stand-in plugin, where it looks for the real one.
TEST(ConsoleTest, AReportTheBoxCannotShowGoesToStandardError) {
  TemporaryDirectory directory("e2e-plugin");
  const std::string program = directory.CopyIn(QUORVANE_PROGRAM, "quorvane");
  directory.CopyIn(QUORVANE_FAKE_BOX_PLUGIN, QUORVANE_BOX_PLUGIN_FILE);
  const std::string record = directory.File("boxes");

  // Nothing listens on that address's port 37: the connection is refused.
  RunOutcome run = RunSafely({.program = program,
                              .arguments = {SuiteAddress(15)},
                              .environment = {"DISPLAY=:99", "QUORVANE_FAKE_BOX_RESULT=-1",
                                              "QUORVANE_FAKE_BOX_RECORD=" + record}});
  const std::string boxes = ReadWholeFile(record);
  const std::string line = ReasonLine(SuiteAddress(15), kRefused);
  EXPECT_EQ(run.err.substr(0, line.size()), line);
  uintptr_t offset = CheckLastChanceReport(run.err.substr(line.size()), "EInOutError", "quorvane",
                                           "The message box could not be shown.");
  const std::string raised_in = FunctionAt(program, offset);

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(raised_in, ::testing::HasSubstr("PosixWindowing::Show"));
  EXPECT_THAT(boxes, ::testing::StartsWith("0|Quorvane v1.2|:o(\n1|Application Error|Exception "
                                           "EInOutError in module quorvane at "));
  EXPECT_THAT(run.clock_calls, IsEmpty());
}

struct SocketLayerCase {
  const char* name;
  const char* how;
  const char* class_name;
  const char* message;
  const char* raised_in;  // the function the report's address must lie in
};

class SocketLayerTest : public ::testing::TestWithParam<SocketLayerCase> {};

TEST_P(SocketLayerTest, ASocketLayerThatCannotStartEndsInTheReportAndNoBox) {
  const SocketLayerCase& c = GetParam();
  RunOutcome run =
      RunSafely({.program = QUORVANE_NO_SOCKET_LAYER, .arguments = {c.how, SuiteAddress(13)}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  uintptr_t offset =
      CheckLastChanceReport(run.err, c.class_name, "quorvane_no_socket_layer", c.message);
  EXPECT_THAT(FunctionAt(QUORVANE_NO_SOCKET_LAYER, offset), ::testing::HasSubstr(c.raised_in));
  EXPECT_THAT(run.clock_calls, IsEmpty());
}

const SocketLayerCase kSocketLayerCases[] = {
    {"LibraryMissing", "missing", "EIdWS2StubError",
     "Error on loading Winsock2 library (ws2_32.dll): The specified module could not be found.",
     "RaiseLibraryLoadError"},
    {"StartCallFails", "fails", "EIdStackInitializationFailed", "Winsock Initialization Error.",
     "RaiseStackInitializationFailed"},
};

INSTANTIATE_TEST_SUITE_P(Table, SocketLayerTest, ::testing::ValuesIn(kSocketLayerCases),
                         RowName<SocketLayerCase>);

}  // namespace
}  // namespace quorvane::testing
