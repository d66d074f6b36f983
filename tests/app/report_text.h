// Reads the failure reports' texts back into their fields, for the checks of
// the suites (no regular expressions: GoogleTest's own on Windows has no
// brackets or counts).
#pragma once

#include <optional>
#include <string>

namespace quorvane::testing {

struct LastChanceFields {
  std::string class_name;
  std::string module;
  std::string address;  // as written: should be eight upper-case hex digits
  std::string message;  // with its full stop, without the final line break
};

// "Exception <class> in module <module> at <address>.\r\n<message>\r\n", or
// nothing when `text` has another shape.
inline std::optional<LastChanceFields> ParseLastChanceReport(const std::string& text) {
  const std::string kStart = "Exception ", kModule = " in module ", kAt = " at ", kEnd = ".\r\n";
  if (text.rfind(kStart, 0) != 0 || text.size() < 2 || text.substr(text.size() - 2) != "\r\n") {
    return std::nullopt;
  }
  size_t module = text.find(kModule);
  size_t at = module == std::string::npos ? module : text.find(kAt, module + kModule.size());
  size_t end = at == std::string::npos ? at : text.find(kEnd, at + kAt.size());
  if (end == std::string::npos) return std::nullopt;
  LastChanceFields fields;
  fields.class_name = text.substr(kStart.size(), module - kStart.size());
  fields.module = text.substr(module + kModule.size(), at - module - kModule.size());
  fields.address = text.substr(at + kAt.size(), end - at - kAt.size());
  fields.message = text.substr(end + kEnd.size(), text.size() - 2 - end - kEnd.size());
  return fields;
}

inline bool IsEightUpperHexDigits(const std::string& digits) {
  if (digits.size() != 8) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace quorvane::testing
