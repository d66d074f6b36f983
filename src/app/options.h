// The program's options: what a run is asked to do, read from its arguments
// before anything is looked up, and the texts that answer --help, --version
// and a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

enum class RunMode {
  kSetClock,    // no option: set the clock from the server
  kPrint,       // --print: ask the server, set nothing
  kHelp,        // --help
  kVersion,     // --version
  kUsageError,  // an option the program does not know
};

struct ProgramOptions {
  RunMode mode = RunMode::kSetClock;
  // --exit-code: the exit status tells whether the clock was set.
  bool exit_code = false;
  // The first argument that is not an option; none: the default server.
  std::optional<std::string> server;
  // kUsageError: the option as given.
  std::string unknown_option;
};

// Exit statuses beside 0 and the run-time's own (1, 217): a usage error, a
// --print that got no time, and with --exit-code a clock that was not set.
inline constexpr int kNotDoneExitCode = 2;

// Reads `arguments` (split, empty ones gone) in order. An argument that
// begins with "-" is an option, wherever it stands, until "--", after which
// every argument is an operand; the first operand is the server and any
// further ones are ignored.
// Notes: the options are --help, --version, --print and --exit-code, each
// spelled out in full. The first --help or --version decides the mode and
// ends the reading, as does the first unknown option (a lone "-" is one), so
// that `--help --bogus` helps and `--bogus --help` is a usage error. With
// `slash_question_helps` (Windows, whose programs answer "/?"), "/?" and
// "-?" before any "--" are --help too.
ProgramOptions ParseOptions(const std::vector<std::string>& arguments,
                            bool slash_question_helps = false);

// The answer to --help: usage, the options, the exit statuses. Ends with a
// newline.
std::string HelpText();
// "quorvane <version>" and the licence, ending with a newline.
std::string VersionText();
// The two lines of a usage error for `option`, ending with a newline; the
// option escaped as the reason line escapes (EscapedForTerminal).
std::string UsageErrorText(const std::string& option);

// What --print shows: the server's instant as ISO 8601 UTC and this clock's
// offset from it in whole seconds, server minus this clock, signed:
// "2024-01-01T00:00:00Z +3" (this clock is 3 s behind). Both in seconds
// since 1970-01-01 00:00 UTC. No newline.
std::string PrintedTimeLine(int64_t server_unix_seconds, int64_t local_unix_seconds);

}  // namespace quorvane
