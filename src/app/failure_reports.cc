#include "app/failure_reports.h"

#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "rtl/exception.h"

namespace quorvane {
namespace {

std::string Demangled(const char* mangled) {
  if (mangled == nullptr) return "Exception";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(mangled);
}

// A terminal obeys C0 (below 0x20), DEL, and C1 (0x80-0x9F) as a byte of its
// own in an 8-bit character set; 0x9B alone opens a control sequence there.
bool TerminalObeys(unsigned char byte) { return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F); }

// The length of the well-formed UTF-8 character at the start of `text`, or
// 0 when none starts there (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF).
size_t Utf8Length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void AppendEscaped(std::string_view bytes, std::string* result) {
  for (char c : bytes) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    *result += escape;
  }
}

// `text` as the event log takes it from a program whose texts are in an
// ANSI code page: C0 and DEL as \xHH, a backslash doubled, and every other
// byte as it is, a lead byte of `is_lead_byte`'s code page with the byte
// after it (which may be a backslash: cp932's U+30BD is 83 5C).
std::string EscapedCodePageControls(std::string_view text, bool (*is_lead_byte)(unsigned char)) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(text.substr(i, 1), &result);
    } else if (byte == '\\') {
      result += "\\\\";
    } else if (is_lead_byte(byte) && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x20) {
      result += text.substr(i, 2);
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace

// A UTF-8 character with a byte a terminal obeys in it (U+0080-U+009F is
// C2 80-C2 9F; U+011B, C4 9B, carries a CSI for an 8-bit terminal) is
// written whole as \xHH\xHH, so the line stays well-formed.
std::string EscapedForTerminal(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    size_t length = Utf8Length(text);
    if (length == 0) length = 1;
    const std::string_view character = text.substr(0, length);
    bool obeyed = false;
    for (char c : character) obeyed = obeyed || TerminalObeys(static_cast<unsigned char>(c));
    if (obeyed) {
      AppendEscaped(character, &result);
    } else if (character == "\\") {
      result += "\\\\";
    } else {
      result += character;
    }
    text.remove_prefix(length);
  }
  return result;
}

FailureFacts FactsOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message(), e.Address()};
  } catch (const std::exception& e) {
    return {Demangled(typeid(e).name()), e.what(), nullptr};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {type != nullptr ? Demangled(type->name()) : "Exception", "", nullptr};
  }
}

std::string FailureReason(const std::exception_ptr& failure) {
  FailureFacts facts = FactsOf(failure);
  return facts.message.empty() ? facts.class_name : facts.message;
}

std::string FailureReasonLine(const std::string& server, const std::string& reason,
                              bool (*ansi_lead_byte)(unsigned char)) {
  std::string one_line;
  one_line.reserve(reason.size());
  for (size_t i = 0; i < reason.size(); ++i) {
    if (reason.compare(i, 2, "\r\n") == 0) {
      one_line += ' ';
      ++i;
    } else {
      one_line += reason[i];
    }
  }
  while (!one_line.empty() && one_line.back() == ' ') one_line.pop_back();
  if (ansi_lead_byte != nullptr) {
    return std::string(kProgramName) + ": " + EscapedCodePageControls(server, ansi_lead_byte) +
           ": " + EscapedCodePageControls(one_line, ansi_lead_byte);
  }
  return std::string(kProgramName) + ": " + EscapedForTerminal(server) + ": " +
         EscapedForTerminal(one_line);
}

std::string ClockSteppedLine(const std::string& server, int64_t step_microseconds) {
  // The magnitude in unsigned arithmetic: INT64_MIN has no positive twin.
  const uint64_t magnitude = step_microseconds < 0 ? 0 - static_cast<uint64_t>(step_microseconds)
                                                   : static_cast<uint64_t>(step_microseconds);
  const uint64_t milliseconds = magnitude / 1000 + (magnitude % 1000 >= 500 ? 1 : 0);
  char step[40];
  std::snprintf(step, sizeof step, "%c%" PRIu64 ".%03" PRIu64 " s",
                step_microseconds < 0 && milliseconds != 0 ? '-' : '+', milliseconds / 1000,
                milliseconds % 1000);
  return std::string(kProgramName) + ": " + EscapedForTerminal(server) + ": clock stepped by " +
         step;
}

std::string WarningLine(const std::string& text) {
  return std::string(kProgramName) + ": warning: " + EscapedForTerminal(text);
}

std::string LastChanceReportText(const std::string& class_name, const std::string& module,
                                 uintptr_t offset, const std::string& message) {
  char address[2 * sizeof(uintptr_t) + 1];
  std::snprintf(address, sizeof address, "%08" PRIXPTR, offset);
  std::string stop = !message.empty() && message.back() != '.' ? "." : "";
  return "Exception " + class_name + " in module " + module + " at " + address + ".\r\n" + message +
         stop + "\r\n";
}

std::string RuntimeErrorText(int code, uintptr_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %3d at %08" PRIXPTR, code, address);
  return text;
}

}  // namespace quorvane
