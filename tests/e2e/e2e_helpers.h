// Shared checks of the end-to-end suites.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::testing {

// The demangled name of the function in `program` that holds `offset`
// (counted from the module's start), from its symbol table; empty when none.
std::string FunctionAt(const std::string& program, uintptr_t offset);

}  // namespace quorvane::testing
