// The texts of the failure reports: the last-chance report for a failure that
// leaves the run, the run-time error box for one during start-up, and the
// line that says why beside a ":o(" box.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr const char* kLastChanceCaption = "Application Error";
inline constexpr const char* kRuntimeErrorCaption = "Error";
// Heads the line beside a ":o(" box, as rdate heads its own.
inline constexpr const char* kProgramName = "quorvane";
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

// What a failure says of itself on the line beside a ":o(" box: its
// message, or its class name when the message is empty (see FactsOf).
std::string FailureReason(const std::exception_ptr& failure);

// `text` with every byte a terminal obeys (C0 below 0x20, DEL, C1
// 0x80-0x9F) written as \xHH, with the rest of the UTF-8 character it
// belongs to, and a backslash as \\ (so that a typed "\x0A" cannot pass for
// an escaped one): whatever the program repeats of what it was given or
// told cannot end its line, forge another, or steer the terminal.
std::string EscapedForTerminal(std::string_view text);

// "quorvane: <server>: <reason>", without a line break.
// Notes: the network pack's line break inside a message (CR LF, as in
// "Socket Error # 10061\r\nConnection refused.") becomes one blank and
// trailing blanks go; both texts are then EscapedForTerminal, so that
// neither a host name as typed nor a system's text can end the line.
// With `ansi_lead_byte` (Windows, where both texts are in the ANSI code page
// and `ansi_lead_byte` tells its lead bytes), the line is for the event log,
// which is no terminal: only C0 and DEL are escaped, every byte from 0x80 up
// passes (cp1252's "\x80" is the euro sign, cp932's lead bytes run from
// 0x81), and a lead byte passes with the byte after it, a backslash too.
std::string FailureReasonLine(const std::string& server, const std::string& reason,
                              bool (*ansi_lead_byte)(unsigned char) = nullptr);

// After a run that set the clock: "quorvane: <server>: clock stepped by
// +1.250 s", the step (the instant set minus the clock's reading just
// before, `step_microseconds`) signed and to the millisecond, rounded half
// away from zero; "+0.000" when it rounds to nothing. The server escaped as
// on the reason line.
std::string ClockSteppedLine(const std::string& server, int64_t step_microseconds);

// "quorvane: warning: <text>", before the clock is set.
std::string WarningLine(const std::string& text);

// "Exception <class> in module <module> at <offset>.\r\n<message><stop>\r\n"
// with the offset from the module's start as eight upper-case hex digits, and
// <stop> a "." when the message is not empty and does not end with one.
std::string LastChanceReportText(const std::string& class_name, const std::string& module,
                                 uintptr_t offset, const std::string& message);

// "Runtime error     at 00000000" with the code right-aligned in the three
// places after "Runtime error " and the address right-aligned over the zeros.
std::string RuntimeErrorText(int code, uintptr_t address);

}  // namespace quorvane
