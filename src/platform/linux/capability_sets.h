// Linux only: the calling thread's capability sets, read and written with the
// kernel's own calls (capget, capset), for the clock backend's token and the
// giving up of the clock privilege.
#pragma once

#include <cstdint>

namespace quorvane {

// The three sets capget and capset carry, one bit per capability (bit 25 is
// CAP_SYS_TIME). The bounding and ambient sets have calls of their own
// (prctl).
struct CapabilitySets {
  uint64_t effective = 0;
  uint64_t permitted = 0;
  uint64_t inheritable = 0;
};

inline constexpr uint64_t CapabilityBit(int capability) { return uint64_t{1} << capability; }

// One capget: false with errno set when the kernel refuses.
bool ReadCapabilitySets(CapabilitySets* sets);
// One capset of all three sets: false with errno set when the kernel refuses
// (raising a capability outside the permitted set, say).
bool WriteCapabilitySets(const CapabilitySets& sets);

}  // namespace quorvane
