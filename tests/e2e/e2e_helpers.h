// Shared checks of the end-to-end suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "e2e/program_runner.h"

namespace quorvane::testing {

// The demangled name of the function in `program` that holds `offset`
// (counted from the module's start), from its symbol table; empty when none.
std::string FunctionAt(const std::string& program, uintptr_t offset);

// Whether `text` (standard error, or its first line) is just the line of a
// run that set the clock,
// "quorvane: <server>: clock stepped by <+|-><seconds>.<ms> s", its step the
// instant of the one clock call the shim recorded minus the program's wall
// clock at that call (this machine's, plus the shim's offset), within 5 ms.
::testing::AssertionResult IsSteppedLine(const std::string& text, const RunOutcome& run,
                                         const std::string& server);

}  // namespace quorvane::testing
