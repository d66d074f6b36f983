#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

struct OptionsCase {
  const char* name;
  std::vector<std::string> arguments;
  RunMode mode;
  bool exit_code;
  std::optional<std::string> server;
  std::string unknown_option = {};
  bool slash_question_helps = false;  // as on Windows
};

class ParseOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ParseOptionsTest, ReadsTheModeTheFlagAndTheServer) {
  const OptionsCase& c = GetParam();
  const ProgramOptions options = ParseOptions(c.arguments, c.slash_question_helps);
  EXPECT_EQ(options.mode, c.mode);
  EXPECT_EQ(options.exit_code, c.exit_code);
  EXPECT_EQ(options.server, c.server);
  EXPECT_EQ(options.unknown_option, c.unknown_option);
}

const OptionsCase kOptionsCases[] = {
    {"Nothing", {}, RunMode::kSetClock, false, std::nullopt},
    {"ServerAlone", {"time.example"}, RunMode::kSetClock, false, "time.example"},
    {"FurtherOperandsAreIgnored", {"a", "b", "c"}, RunMode::kSetClock, false, "a"},
    {"ExitCodeBeforeTheServer", {"--exit-code", "a"}, RunMode::kSetClock, true, "a"},
    {"ExitCodeAfterTheServer", {"a", "--exit-code"}, RunMode::kSetClock, true, "a"},
    {"PrintWithItsServer", {"--print", "a"}, RunMode::kPrint, false, "a"},
    {"PrintWithoutAServer", {"--print"}, RunMode::kPrint, false, std::nullopt},
    {"PrintAndExitCode", {"--exit-code", "a", "--print"}, RunMode::kPrint, true, "a"},
    {"Help", {"--help"}, RunMode::kHelp, false, std::nullopt},
    {"HelpAfterAServer", {"a", "--help"}, RunMode::kHelp, false, "a"},
    {"Version", {"--version", "a"}, RunMode::kVersion, false, std::nullopt},
    // The first of --help, --version and an unknown option decides.
    {"HelpBeforeAnUnknownOption", {"--help", "--bogus"}, RunMode::kHelp, false, std::nullopt},
    {"UnknownOptionBeforeHelp", {"--bogus", "--help"}, RunMode::kUsageError, false, std::nullopt,
     "--bogus"},
    {"VersionBeforeHelp", {"--version", "--help"}, RunMode::kVersion, false, std::nullopt},
    {"UnknownAfterTheServer", {"a", "-x"}, RunMode::kUsageError, false, "a", "-x"},
    {"LoneDashIsAnOption", {"-"}, RunMode::kUsageError, false, std::nullopt, "-"},
    // Spelled out in full: no abbreviation, no value, no short form.
    {"NoAbbreviation", {"--vers"}, RunMode::kUsageError, false, std::nullopt, "--vers"},
    {"NoValue", {"--exit-code=1"}, RunMode::kUsageError, false, std::nullopt, "--exit-code=1"},
    {"NoShortHelp", {"-h"}, RunMode::kUsageError, false, std::nullopt, "-h"},
    {"CaseCounts", {"--HELP"}, RunMode::kUsageError, false, std::nullopt, "--HELP"},
    // "--" ends the options: what follows is an operand, whatever it looks like.
    {"DoubleDashEndsTheOptions", {"--", "--help"}, RunMode::kSetClock, false, "--help"},
    {"DoubleDashThenADashedServer", {"--exit-code", "--", "-x", "--print"}, RunMode::kSetClock,
     true, "-x"},
    {"OnlyTheFirstDoubleDashEnds", {"--", "--", "a"}, RunMode::kSetClock, false, "--"},
    {"BlankLedArgumentIsAnOperand", {" --help"}, RunMode::kSetClock, false, " --help"},
    // Windows' programs answer "/?" (and "-?") with their help; elsewhere
    // "/?" is an operand like any other and "-?" an unknown option.
    {"SlashQuestionHelpsOnWindows", {"/?", "--bogus"}, RunMode::kHelp, false, std::nullopt, "",
     true},
    {"DashQuestionHelpsOnWindows", {"a", "-?"}, RunMode::kHelp, false, "a", "", true},
    {"SlashQuestionAfterDoubleDashIsAnOperand", {"--", "/?"}, RunMode::kSetClock, false, "/?", "",
     true},
    {"SlashQuestionIsAnOperandElsewhere", {"/?"}, RunMode::kSetClock, false, "/?"},
    {"DashQuestionIsUnknownElsewhere", {"-?"}, RunMode::kUsageError, false, std::nullopt, "-?"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseOptionsTest, ::testing::ValuesIn(kOptionsCases),
                         RowName<OptionsCase>);

struct PrintedLineCase {
  const char* name;
  int64_t server;
  int64_t local;
  std::string expected;
};

class PrintedTimeLineTest : public ::testing::TestWithParam<PrintedLineCase> {};

TEST_P(PrintedTimeLineTest, IsTheUtcInstantAndTheSignedOffset) {
  const PrintedLineCase& c = GetParam();
  EXPECT_EQ(PrintedTimeLine(c.server, c.local), c.expected);
}

const PrintedLineCase kPrintedLineCases[] = {
    {"InStep", 1'704'067'200, 1'704'067'200, "2024-01-01T00:00:00Z +0"},
    // Server minus this clock: positive when this clock is behind.
    {"ThisClockBehind", 1'704'067'200, 1'704'067'197, "2024-01-01T00:00:00Z +3"},
    {"ThisClockAhead", 1'704'067'200, 1'704'070'800, "2024-01-01T00:00:00Z -3600"},
    {"LeapDay", 1'709'251'199, 1'709'251'199, "2024-02-29T23:59:59Z +0"},
    // The ends of the span the 32-bit count covers.
    {"FirstCountOfTheSpan", -61'505'152, 0, "1968-01-20T03:14:08Z -61505152"},
    {"LastCountOfTheSpan", 4'233'462'143, 4'233'462'143, "2104-02-26T09:42:23Z +0"},
    {"PastTheWrapOf2036", 2'085'978'496, 2'085'978'495, "2036-02-07T06:28:16Z +1"},
};

INSTANTIATE_TEST_SUITE_P(Table, PrintedTimeLineTest, ::testing::ValuesIn(kPrintedLineCases),
                         RowName<PrintedLineCase>);

TEST(ProgramTextsTest, VersionNamesTheProgramAndItsVersionFirst) {
  const std::string text = VersionText();
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "quorvane 1.2.0\n");
  EXPECT_EQ(text.back(), '\n');
}

TEST(ProgramTextsTest, HelpListsEveryOptionAndTheExitStatuses) {
  const std::string text = HelpText();
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Usage: quorvane [OPTION]... [SERVER]\n");
  for (const char* option : {"\n  --print ", "\n  --exit-code ", "\n  --help ", "\n  --version ",
                             "\n  -- ", "whole seconds", "time.nist.gov", "Exit status: 0 "}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST(ProgramTextsTest, AUsageErrorNamesTheOptionAndTheUsage) {
  EXPECT_EQ(UsageErrorText("--bogus"),
            "quorvane: unknown option --bogus\n"
            "Usage: quorvane [--print] [--exit-code] [--help] [--version] [--] [SERVER]\n");
  // What it repeats cannot forge a line nor steer the terminal.
  const std::string forged = "--x\nquorvane: time.example: clock set\x1b[8m\\";
  EXPECT_EQ(UsageErrorText(forged).substr(0, UsageErrorText(forged).find('\n') + 1),
            "quorvane: unknown option --x\\x0Aquorvane: time.example: clock set\\x1B[8m\\\\\n");
}

}  // namespace
}  // namespace quorvane::testing
