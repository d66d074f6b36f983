// The loopback addresses this suite may serve on: the block that the build's
// table (QUORVANE_LOOPBACK_BLOCKS in cmake/testing.cmake) gives it, handed in
// by quorvane_add_test's ADDRESSES. No two suites share an address, so their
// servers on port 37 never meet, whatever runs beside them.
#pragma once

#if !defined(QUORVANE_LOOPBACK_FIRST) || !defined(QUORVANE_LOOPBACK_COUNT)
#error "this suite has no loopback block: name one in its quorvane_add_test(... ADDRESSES ...)"
#endif

#include <stdexcept>
#include <string>

#include "platform/socket_stack.h"

namespace quorvane::testing {

inline constexpr int kLoopbackFirst = QUORVANE_LOOPBACK_FIRST;
inline constexpr int kLoopbackCount = QUORVANE_LOOPBACK_COUNT;

// Address number `index` of the block, from 0.
// Notes: raises std::out_of_range past the block's end.
inline Ipv4Address SuiteIpv4(int index) {
  if (index < 0 || index >= kLoopbackCount) {
    throw std::out_of_range("address " + std::to_string(index) + " of a loopback block of " +
                            std::to_string(kLoopbackCount) + " (cmake/testing.cmake)");
  }
  return (Ipv4Address{127} << 24) | static_cast<Ipv4Address>(kLoopbackFirst + index);
}

// The same as text, "127.0.0.N".
inline std::string SuiteAddress(int index) {
  const Ipv4Address address = SuiteIpv4(index);
  return "127.0.0." + std::to_string(address & 0xFF);
}

}  // namespace quorvane::testing
