// The texts of the two failure reports: the last-chance report for a failure
// that leaves the run, and the run-time error box for one during start-up.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quorvane {

inline constexpr const char* kLastChanceCaption = "Application Error";
inline constexpr const char* kRuntimeErrorCaption = "Error";
// The run-time error code of a failure raised as an exception.
inline constexpr int kExceptionRuntimeError = 217;
// The exit code after the last-chance report.
inline constexpr int kLastChanceExitCode = 1;

// What a report needs to know of a failure.
struct FailureFacts {
  std::string class_name;
  std::string message;
  const void* address = nullptr;  // the raising code; null when unknown
};

// Notes: the exception family gives its own class name, message and address;
// any other standard exception its demangled type name and what(); anything
// else the thrown type's name, or "Exception", with an empty message.
FailureFacts FactsOf(const std::exception_ptr& failure);

// "Exception <class> in module <module> at <offset>.\r\n<message><stop>\r\n"
// with the offset from the module's start as eight upper-case hex digits, and
// <stop> a "." when the message is not empty and does not end with one.
std::string LastChanceReportText(const std::string& class_name, const std::string& module,
                                 uintptr_t offset, const std::string& message);

// "Runtime error     at 00000000" with the code right-aligned in the three
// places after "Runtime error " and the address right-aligned over the zeros.
std::string RuntimeErrorText(int code, uintptr_t address);

}  // namespace quorvane
