// What the program asks of its own process: the command line as the system
// hands it over, where its code lives (for the failure reports), and the
// system's unhandled-exception filter. Backends: win32, posix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

// The program's whole command line as one string, where the system hands it
// over that way (Windows: GetCommandLineA, program name included). Empty where
// the system hands over a list of arguments instead (Linux: use argv).
std::optional<std::string> RawCommandLine();

// Whether `byte` opens a two-byte character in the system's default code page.
// Notes: always false where the system hands over an argument list.
bool IsLeadByte(unsigned char byte);

// Whether the system's programs answer "/?" with their help (Windows).
bool SlashQuestionHelps();

// Whether the system's texts (its messages, the command line) are in its
// ANSI code page (Windows) rather than UTF-8 (Linux).
bool TextIsInAnsiCodePage();

// Where a code address lies: the file name, without directory, of the module
// (executable or shared library) that holds it, and the address counted from
// the start of that module.
struct CodeLocation {
  std::string module_file_name;
  uintptr_t offset = 0;
};

// Notes: an address in no known module (or null) gives the program's own
// executable and offset 0.
CodeLocation LocateCode(const void* address);

// The full path of the running executable; empty when the system cannot say.
std::string ExecutablePath();

// What the system's unhandled-exception filter made of a failure offered to it.
enum class FilterVerdict {
  kReport,  // no filter, or the filter passed it on: show the last-chance report
  kKept,    // the filter took the failure; the process ends without a report
};

// Offers a failure raised at `address` to the system's unhandled-exception
// filter, where the system has one (Windows). Elsewhere: kReport.
FilterVerdict OfferToSystemFilter(const void* address);

}  // namespace quorvane
