// The program's arguments, from the system's single command line or from its
// argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

using LeadBytePredicate = bool (*)(unsigned char byte);

// Splits a whole command line into its arguments, the program's own name (the
// first item) left out.
// Notes: bytes 1-32 separate items, a run of them counting once; a double
// quote opens a stretch that runs to the next double quote or the end of the
// line, in which separators belong to the item; the quotes themselves are
// dropped, and quoted and unquoted stretches that touch form one item. A pair
// of double quotes where an item would begin is skipped like a separator.
// A byte for which `is_lead_byte` holds takes the next byte with it, so a
// two-byte character is never split. The line ends at its first NUL. Empty
// items are not arguments.
std::vector<std::string> SplitCommandLine(std::string_view line, LeadBytePredicate is_lead_byte);

// The inverse of SplitCommandLine: a command line after the program's name
// that it splits back into `arguments`, each in double quotes. An argument
// that ends on a lead byte of its own (which only the end of a line gives)
// keeps its quote open, so that the lead byte does not take the quote.
// Notes: SplitCommandLine never gives an argument with a double quote or an
// empty one; such an argument does not come back whole.
std::string JoinCommandLine(const std::vector<std::string>& arguments,
                            LeadBytePredicate is_lead_byte);

// argv[1..argc-1] in order, empty entries skipped.
std::vector<std::string> ArgumentsFromList(int argc, const char* const* argv);

// The arguments of this process: its raw command line split where the system
// hands one over, its argument list otherwise.
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);

}  // namespace quorvane
