// The tests' own view of the capability sets, read from the kernel's account
// (/proc/thread-self/status) and not through the code under test, and the
// two ways a test changes them: giving CAP_SYS_TIME up for good, and root
// making itself an ordinary user that holds it as a case asks. Linux only.
#pragma once

#include <sys/capability.h>
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "support/nobody.h"

namespace quorvane::testing {

// The calling thread's capability sets, one bit per capability
// (CAP_SYS_TIME is bit 25), as the kernel reports them.
struct CapabilitySets {
  uint64_t inheritable = 0;
  uint64_t permitted = 0;
  uint64_t effective = 0;
  uint64_t bounding = 0;
  uint64_t ambient = 0;

  static constexpr uint64_t Bit(cap_value_t capability) { return uint64_t{1} << capability; }
  bool Permitted(cap_value_t capability) const { return (permitted & Bit(capability)) != 0; }
  bool Effective(cap_value_t capability) const { return (effective & Bit(capability)) != 0; }
  // In any set a later call could use it from: the bounding set only limits
  // what an exec may gain, so it does not count.
  bool Holds(cap_value_t capability) const {
    return ((inheritable | permitted | effective | ambient) & Bit(capability)) != 0;
  }
};

// Notes: raises std::runtime_error when the status cannot be read.
CapabilitySets ReadCapabilitySets();

// Why this process cannot run the privileged cases (empty when it can): they
// need CAP_SYS_TIME permitted, which only the "privileged" ctest leg has, and
// each of `needed` effective to set up their children.
std::string MissingForPrivilegedCases(std::initializer_list<cap_value_t> needed);

// Takes CAP_SYS_TIME out of the bounding set (when this process may),
// clears the ambient set and takes it out of the effective, permitted and
// inheritable sets; the caller checks with ReadCapabilitySets().
void DropClockCapabilityForGood();

// CAP_SYS_TIME in each set; every other capability is given up.
struct ClockCapability {
  bool permitted = false;
  bool effective = false;
  bool inheritable = false;
  bool ambient = false;  // needs permitted and inheritable
};

// Root becomes uid and gid kNobody holding CAP_SYS_TIME as `held` says.
// False, with the reason, when a step fails.
bool BecomeOrdinaryUser(const ClockCapability& held, std::string* error);

}  // namespace quorvane::testing
