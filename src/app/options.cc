#include "app/options.h"

#include <algorithm>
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

const OptionRow* FindOption(std::string_view spelling) {
  for (const OptionRow& row : kOptions) {
    if (row.spelling == spelling) return &row;
  }
  return nullptr;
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
    const OptionRow* row = FindOption(argument);
    if (row == nullptr) {
      options.mode = RunMode::kUsageError;
      options.unknown_option = argument;
      return options;
    }
    switch (row->effect) {
      case OptionEffect::kEndOfOptions:
        options_ended = true;
        break;
      case OptionEffect::kExitCode:
        options.exit_code = true;
        break;
      case OptionEffect::kPrint:
        options.mode = RunMode::kPrint;
        break;
      case OptionEffect::kHelp:
        options.mode = RunMode::kHelp;
        return options;
      case OptionEffect::kVersion:
        options.mode = RunMode::kVersion;
        return options;
    }
  }
  return options;
}

std::string HelpText() {
  size_t width = 0;
  for (const OptionRow& row : kOptions) width = std::max(width, row.spelling.size());
  const std::string indent(2 + width + 2, ' ');
  std::string list;
  for (const OptionRow& row : kOptions) {
    list += "  ";
    list += row.spelling;
    list.append(width + 2 - row.spelling.size(), ' ');
    for (std::string_view help = row.help; !help.empty();) {
      const size_t end = std::min(help.find('\n'), help.size());
      list += help.substr(0, end);
      list += '\n';
      help.remove_prefix(std::min(end + 1, help.size()));
      if (!help.empty()) list += indent;
    }
  }
  return "Usage: quorvane [OPTION]... [SERVER]\n"
         "Set this computer's clock from the RFC 868 time server SERVER (a host name,\n"
         "an IPv4 or an IPv6 address, TCP port 37; without one, time.nist.gov), then\n"
         "show :o) when the clock was set and :o( when it was not.\n"
         "\n" +
         list +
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
  std::string text = "quorvane: unknown option " + EscapedForTerminal(option) + "\nUsage: quorvane";
  for (const OptionRow& row : kOptions) {
    text += " [";
    text += row.spelling;
    text += ']';
  }
  return text + " [SERVER]\n";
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
