// The real Linux program's options: what --help, --version and an unknown
// option answer without the network, what --print shows against a scripted
// server (and that it never calls the clock), and the statuses --exit-code
// gives. Servers take this suite's loopback addresses (port 37).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_helpers.h"
#include "e2e/program_runner.h"
#include "support/loopback_block.h"
#include "support/scripted_server.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr uint16_t kTimePort = 37;
// Nothing ever listens on this suite's last address.
const std::string kNobodyThere = SuiteAddress(3);

std::string ReasonLine(const std::string& server, const std::string& reason) {
  return "quorvane: " + server + ": " + reason + "\n";
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
  std::string out_starts;  // the first line of standard output
  std::string err;
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// No lookup (the hermetic run records every name handed to the resolver),
// no connection, no clock call: the text and the status alone.
TEST_P(AnswerTest, AnswersWithoutTheNetwork) {
  const AnswerCase& c = GetParam();
  RunOutcome run = RunSafely({.arguments = c.arguments, .hermetic_lookups = true});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.out_starts);
  EXPECT_EQ(run.err, c.err);
  EXPECT_THAT(run.names_resolved, IsEmpty());
  EXPECT_THAT(run.names_looked_up, IsEmpty());
  EXPECT_THAT(run.clock_calls, IsEmpty());
}

const std::string kUsage =
    "Usage: quorvane [--print] [--exit-code] [--help] [--version] [--] [SERVER]\n";

const AnswerCase kAnswerCases[] = {
    {"Help", {"--help"}, 0, "Usage: quorvane [OPTION]... [SERVER]\n", ""},
    {"HelpAfterAServer", {"time.example", "--help"}, 0, "Usage: quorvane [OPTION]... [SERVER]\n",
     ""},
    {"Version", {"--version"}, 0, "quorvane 1.2.0\n", ""},
    {"UnknownOption", {"--bogus", "time.example"}, 2, "",
     "quorvane: unknown option --bogus\n" + kUsage},
    {"ShortFormsAreUnknown", {"-p", "time.example"}, 2, "",
     "quorvane: unknown option -p\n" + kUsage},
    // Repeated escaped, as the reason line is: no forged line, no escape.
    {"UnknownOptionEscaped", {"--x\nquorvane: time.example: clock set\x1b[8m"}, 2, "",
     "quorvane: unknown option --x\\x0Aquorvane: time.example: clock set\\x1B[8m\n" + kUsage},
};

INSTANTIATE_TEST_SUITE_P(Table, AnswerTest, ::testing::ValuesIn(kAnswerCases),
                         RowName<AnswerCase>);

TEST(OptionsTest, AfterDoubleDashADashedArgumentIsTheServer) {
  RunOutcome run = RunSafely({.arguments = {"--", "-x.example", "--help"},
                              .hermetic_lookups = true});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, ":o(\n");
  EXPECT_EQ(run.err, ReasonLine("-x.example", "Socket Error # 11001 Host not found."));
  EXPECT_THAT(run.names_resolved, ElementsAre("-x.example"));
}

// The help that cannot be written ends as an outcome that cannot be: the
// last-chance report on standard error, status 1.
TEST(OptionsTest, HelpThatCannotBeWrittenIsReported) {
  RunOutcome run = RunSafely({.arguments = {"--help"}, .stdout_path = "/dev/full"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, StartsWith("Application Error\nException EInOutError in module quorvane"));
  EXPECT_NE(run.err.find("Cannot write to standard output: No space left on device."),
            std::string::npos)
      << run.err;
}

// The server's time against a wall clock the shim sets 100 s behind this
// machine's: the line says +100 (give or take the second the run may cross),
// and no clock call is made, though the shim would have taken it.
TEST(OptionsTest, PrintShowsTheServersTimeAndTheOffsetAndSetsNothing) {
  ScriptedServer server(SuiteAddress(0), kTimePort, {"time;close"});
  const int64_t now = static_cast<int64_t>(Rfc868Now()) - kRfc868ToUnixSeconds;
  RunOutcome run = RunSafely({.arguments = {"--print", SuiteAddress(0)}, .wall_clock = now - 100});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::smatch line;
  ASSERT_TRUE(std::regex_match(run.out, line,
                               std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) ([+-]\d+)\n)")))
      << run.out;
  EXPECT_NEAR(std::stod(line[2].str()), 100, 1);
  // The instant itself: the server sent this machine's time.
  std::tm utc{};
  ASSERT_NE(strptime(line[1].str().c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr);
  EXPECT_NEAR(static_cast<double>(timegm(&utc)), static_cast<double>(now), 2);
  EXPECT_THAT(run.clock_calls, IsEmpty());
  EXPECT_TRUE(server.WaitServed(2, 2000));
  EXPECT_EQ(server.Accepted(), 2);
}

TEST(OptionsTest, PrintWithoutATimeSaysWhyAndEndsWithTwo) {
  RunOutcome run = RunSafely({.arguments = {"--print", kNobodyThere}});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, ":o(\n");
  EXPECT_EQ(run.err, ReasonLine(kNobodyThere, "Socket Error # 10061 Connection refused."));
  EXPECT_THAT(run.clock_calls, IsEmpty());
}

struct ExitCodeCase {
  const char* name;
  int address;  // in this suite's block; 3: nothing listens there
  bool preload_shim;
  int exit_code;
  const char* out;
  const char* reason;  // empty after ":o)"
  size_t clock_calls;
};

class ExitCodeTest : public ::testing::TestWithParam<ExitCodeCase> {};

TEST_P(ExitCodeTest, TellsWhetherTheClockWasSet) {
  const ExitCodeCase& c = GetParam();
  const std::string address = SuiteAddress(c.address);
  std::unique_ptr<ScriptedServer> server;
  if (c.address != 3) server = std::make_unique<ScriptedServer>(address, kTimePort,
                                                                std::vector<std::string>{"time;close"});
  RunOutcome run =
      RunSafely({.arguments = {"--exit-code", address}, .preload_shim = c.preload_shim});
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out, c.out);
  if (c.exit_code == 0) {
    EXPECT_TRUE(IsSteppedLine(run.err, run, address));
  } else {
    EXPECT_EQ(run.err, ReasonLine(address, c.reason));
  }
  EXPECT_THAT(run.clock_calls, SizeIs(c.clock_calls));
}

const ExitCodeCase kExitCodeCases[] = {
    {"SetIsZero", 1, true, 0, ":o)\n", "", 1},
    // Without the shim the kernel refuses: no capability in the bounding set.
    {"RefusedByTheSystemIsTwo", 2, false, 2, ":o(\n",
     "Cannot set the clock: Operation not permitted", 0},
    {"NoServerIsTwo", 3, true, 2, ":o(\n", "Socket Error # 10061 Connection refused.", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ExitCodeTest, ::testing::ValuesIn(kExitCodeCases),
                         RowName<ExitCodeCase>);

}  // namespace
}  // namespace quorvane::testing
