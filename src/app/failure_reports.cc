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

// `text` with its control characters written as \xHH.
std::string EscapedControls(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      result += escape;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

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

std::string FailureReasonLine(const std::string& server, const std::string& reason) {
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
  return std::string(kProgramName) + ": " + EscapedControls(server) + ": " +
         EscapedControls(one_line);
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
