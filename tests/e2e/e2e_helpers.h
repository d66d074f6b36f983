// Shared checks of the end-to-end suites.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::testing {

// Seconds from the RFC 868 epoch (1900-01-01) to the Unix one (1970-01-01).
inline constexpr int64_t kRfc868ToUnixSeconds = 2'208'988'800;

// The demangled name of the function in `program` that holds `offset`
// (counted from the module's start), from its symbol table; empty when none.
std::string FunctionAt(const std::string& program, uintptr_t offset);

}  // namespace quorvane::testing
