#include "app/command_line.h"

#include "platform/process.h"

namespace quorvane {
namespace {

constexpr unsigned char kQuote = '"';
// Every code from 1 up to the blank separates items; 0 ends the line.
constexpr unsigned char kLastSeparator = ' ';

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line, LeadBytePredicate is_lead_byte) {
  line = line.substr(0, line.find('\0'));
  const size_t end = line.size();
  auto at = [&](size_t i) -> unsigned char {
    return i < end ? static_cast<unsigned char>(line[i]) : 0;
  };

  std::vector<std::string> arguments;
  bool program_name = true;
  size_t i = 0;
  for (;;) {
    for (;;) {
      while (i < end && at(i) <= kLastSeparator) ++i;
      if (at(i) != kQuote || at(i + 1) != kQuote) break;
      i += 2;
    }
    if (i >= end) break;

    std::string item;
    bool quoted = false;
    while (i < end && (quoted || at(i) > kLastSeparator)) {
      unsigned char c = at(i);
      if (c == kQuote) {
        quoted = !quoted;
        ++i;
      } else if (is_lead_byte(c) && i + 1 < end) {
        item.append(line.substr(i, 2));
        i += 2;
      } else {
        item.push_back(static_cast<char>(c));
        ++i;
      }
    }
    if (program_name) {
      program_name = false;
    } else if (!item.empty()) {
      arguments.push_back(std::move(item));
    }
  }
  return arguments;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments,
                            LeadBytePredicate is_lead_byte) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += static_cast<char>(kQuote);
    line += argument;
    // Whether the last byte starts a character, as SplitCommandLine reads
    // them, and is a lead byte with nothing after it.
    bool open_lead_byte = false;
    for (size_t i = 0; i < argument.size(); ++i) {
      if (is_lead_byte(static_cast<unsigned char>(argument[i]))) {
        open_lead_byte = i + 1 == argument.size();
        ++i;
      }
    }
    if (!open_lead_byte) line += static_cast<char>(kQuote);
  }
  return line;
}

std::vector<std::string> ArgumentsFromList(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') arguments.emplace_back(argv[i]);
  }
  return arguments;
}

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  if (std::optional<std::string> line = RawCommandLine()) {
    return SplitCommandLine(*line, &IsLeadByte);
  }
  return ArgumentsFromList(argc, argv);
}

}  // namespace quorvane
