// The lines of a text a test reads: how an answer begins.
#pragma once

#include <string>

namespace quorvane::testing {

// The first line of `text` with its newline; the whole of `text` when it has
// none, so that a row expecting "" (no output) fails on any output at all.
inline std::string FirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

}  // namespace quorvane::testing
