// libFuzzer target: the Windows command-line splitter.
//
// Input: the first byte picks the code page's lead bytes (none, every byte
// from 0x80, or Shift-JIS's), the rest is the command line. Checked on every
// input, beyond "no crash and no read past the line" (AddressSanitizer sees
// the exact end of libFuzzer's buffer):
//   - every argument is non-empty;
//   - the arguments are exactly the items of an independent character-level
//     reading of the line (below);
//   - on a line without double quotes, no argument holds a separator (1-32)
//     other than as the second byte of a two-byte character;
//   - the line ends at its first NUL;
//   - without lead bytes, arguments quoted back into a line split to
//     themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace {

using quorvane::LeadBytePredicate;
using quorvane::SplitCommandLine;

bool NoLeadBytes(unsigned char) { return false; }
bool HighLeadBytes(unsigned char byte) { return byte >= 0x80; }
bool ShiftJisLeadBytes(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
constexpr LeadBytePredicate kLeadBytes[] = {NoLeadBytes, HighLeadBytes, ShiftJisLeadBytes};

bool IsSeparator(unsigned char byte) { return byte >= 1 && byte <= ' '; }

[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "command line property broken: %s\nline (%zu bytes):", what, line.size());
  for (unsigned char c : line) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// The line read as characters first (a lead byte and the byte after it make
// one character; separators and quotes are never lead bytes in these code
// pages) and then as items: runs of characters between separators outside
// quotes, each single-byte double quote toggling the quoted state and dropped.
// A quoted stretch never outlives its item, so the quote state is simply the
// parity of the quotes seen so far. An item left empty (a run of "" pairs, or
// a lone quote at the very end) is no item: that is the rule that skips ""
// where an item would begin.
std::vector<std::string> ModelItems(std::string_view line, LeadBytePredicate is_lead_byte) {
  std::vector<std::string> items;
  std::string current;
  bool in_item = false;
  bool quoted = false;
  auto finish = [&] {
    if (in_item && !current.empty()) items.push_back(current);
    current.clear();
    in_item = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c == 0) break;
    if (is_lead_byte(c) && i + 1 < line.size() && line[i + 1] != '\0') {
      in_item = true;
      current.append(line.substr(i, 2));
      ++i;
    } else if (c == '"') {
      in_item = true;
      quoted = !quoted;
    } else if (IsSeparator(c) && !quoted) {
      finish();
    } else {
      in_item = true;
      current.push_back(static_cast<char>(c));
    }
  }
  finish();
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  LeadBytePredicate is_lead_byte = kLeadBytes[data[0] % std::size(kLeadBytes)];
  // A view of libFuzzer's own buffer: it ends exactly at the line's last byte.
  std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> arguments = SplitCommandLine(line, is_lead_byte);
  for (const std::string& argument : arguments) {
    if (argument.empty()) Fail("an empty argument", line);
  }

  std::vector<std::string> items = ModelItems(line, is_lead_byte);
  // The first item is the program's name.
  if (arguments.size() != (items.empty() ? 0 : items.size() - 1)) {
    Fail("argument count differs from the reference reading", line);
  }
  for (size_t k = 0; k < arguments.size(); ++k) {
    if (arguments[k] != items[k + 1]) Fail("argument differs from the reference reading", line);
  }

  if (line.substr(0, line.find('\0')).find('"') == std::string_view::npos) {
    for (const std::string& argument : arguments) {
      for (size_t k = 0; k < argument.size(); ++k) {
        auto c = static_cast<unsigned char>(argument[k]);
        if (is_lead_byte(c) && k + 1 < argument.size()) {
          ++k;  // the second byte of a two-byte character may be anything
        } else if (IsSeparator(c)) {
          Fail("a separator inside an argument of a line without quotes", line);
        }
      }
    }
  }

  std::string extended(line);
  extended += std::string_view("\0 tail \"x\"", 10);
  if (SplitCommandLine(extended, is_lead_byte) != arguments) {
    Fail("bytes after a NUL changed the arguments", line);
  }

  if (is_lead_byte == NoLeadBytes) {
    bool quotable = true;
    std::string rebuilt = "prog";
    for (const std::string& argument : arguments) {
      if (argument.find('"') != std::string::npos || argument.find('\0') != std::string::npos) {
        quotable = false;
      }
      rebuilt += " \"" + argument + "\"";
    }
    if (quotable && SplitCommandLine(rebuilt, is_lead_byte) != arguments) {
      Fail("arguments quoted back into a line did not split to themselves", line);
    }
  }
  return 0;
}
