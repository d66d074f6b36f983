#include "app/options.h"

#include <cinttypes>
#include <cstdio>

#include "app/failure_reports.h"
#include "rtl/calendar.h"

namespace quorvane {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Floor division: an instant before 1970 still falls on its own day.
int64_t FloorDivide(int64_t value, int64_t by) {
  const int64_t quotient = value / by;
  return value % by < 0 ? quotient - 1 : quotient;
}

}  // namespace

ProgramOptions ParseOptions(const std::vector<std::string>& arguments, bool slash_question_helps) {
  ProgramOptions options;
  bool options_ended = false;
  for (const std::string& argument : arguments) {
    if (slash_question_helps && !options_ended && (argument == "/?" || argument == "-?")) {
      options.mode = RunMode::kHelp;
      return options;
    }
    if (options_ended || argument.empty() || argument[0] != '-') {
      if (!options.server) options.server = argument;
      continue;
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "--exit-code") {
      options.exit_code = true;
    } else if (argument == "--print") {
      options.mode = RunMode::kPrint;
    } else if (argument == "--help" || argument == "--version") {
      options.mode = argument == "--help" ? RunMode::kHelp : RunMode::kVersion;
      return options;
    } else {
      options.mode = RunMode::kUsageError;
      options.unknown_option = argument;
      return options;
    }
  }
  return options;
}

std::string HelpText() {
  return "Usage: quorvane [OPTION]... [SERVER]\n"
         "Set this computer's clock from the RFC 868 time server SERVER (a host name,\n"
         "an IPv4 or an IPv6 address, TCP port 37; without one, time.nist.gov), then\n"
         "show :o) when the clock was set and :o( when it was not.\n"
         "\n"
         "  --print      ask the server and print its time and this clock's offset from\n"
         "               it, setting nothing: \"2024-01-01T00:00:00Z +3\" is the server's\n"
         "               time in UTC and this clock 3 seconds behind it (whole seconds)\n"
         "  --exit-code  exit with status 2, not 0, when the clock was not set\n"
         "  --help       show this help and exit\n"
         "  --version    show the version and exit\n"
         "  --           end of the options\n"
         "\n"
         "Exit status: 0 when the run completed, whatever its outcome (with\n"
         "--exit-code: when the clock was set); 2 when, with --exit-code, the clock\n"
         "was not set, when --print got no time, and for an unknown option; 1 when the\n"
         "outcome could not be shown or the socket library could not start; 217 when\n"
         "the windowing layer could not start.\n";
}

std::string VersionText() {
  return "quorvane " QUORVANE_VERSION
         "\n"
         "Copyright (c) 2026 The Quorvane developers\n"
         "MIT License: free software, with no warranty.\n";
}

std::string UsageErrorText(const std::string& option) {
  return "quorvane: unknown option " + EscapedForTerminal(option) +
         "\n"
         "Usage: quorvane [--print] [--exit-code] [--help] [--version] [--] [SERVER]\n";
}

std::string PrintedTimeLine(int64_t server_unix_seconds, int64_t local_unix_seconds) {
  const int64_t days = FloorDivide(server_unix_seconds, kSecondsPerDay);
  const int64_t second_of_day = server_unix_seconds - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  char line[80];
  std::snprintf(line, sizeof line, "%04" PRId64 "-%02d-%02dT%02d:%02d:%02dZ %+" PRId64, date.year,
                date.month, date.day, static_cast<int>(second_of_day / 3600),
                static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60),
                server_unix_seconds - local_unix_seconds);
  return line;
}

}  // namespace quorvane
