// Linux backend of the clock privilege: CAP_SYS_TIME in the capability sets
// of the calling thread, read and lowered with capget, capset and prctl.
#include <linux/capability.h>
#include <sys/prctl.h>

#include "platform/clock_privilege.h"
#include "platform/linux/capability_sets.h"
#include "platform/linux/clock_capability.h"

namespace quorvane {
namespace {

constexpr uint64_t kClockBit = CapabilityBit(CAP_SYS_TIME);

// The ambient set needs no read of its own: the kernel keeps it within both
// the permitted and the inheritable set, so a clock capability absent from
// either cannot be ambient.
bool HeldIn(const CapabilitySets& sets) {
  return ((sets.effective | sets.permitted | sets.inheritable) & kClockBit) != 0;
}

}  // namespace

bool HoldsClockCapability() {
  CapabilitySets sets;
  return !ReadCapabilitySets(&sets) || HeldIn(sets);  // cannot tell: assume the worst
}

bool MayAskTimeService() {
  CapabilitySets sets;
  if (!ReadCapabilitySets(&sets) || (sets.permitted & kClockBit) != 0) return false;
  return prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 1;
}

// Capabilities belong to a thread; the program calls this from its only one.
bool GiveUpClockPrivilege() {
  // Needs CAP_SETPCAP: root may drop it, an ordinary user is refused, which
  // is harmless as such a process can gain the capability back only by
  // executing a file that carries it, like any other process of that user.
  if (prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 1) {
    static_cast<void>(prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0));
  }
  CapabilitySets sets;
  if (!ReadCapabilitySets(&sets)) return false;  // cannot tell: assume the worst
  if (!HeldIn(sets)) return true;
  CapabilitySets lowered{sets.effective & ~kClockBit, sets.permitted & ~kClockBit,
                         sets.inheritable & ~kClockBit};
  // Lowering capabilities needs no privilege, so this fails only when the
  // kernel cannot do it at all. Once permitted and inheritable lack it, the
  // kernel has cleared the ambient one too; after a failure, lowering that by
  // name still narrows what a later exec could keep.
  if (!WriteCapabilitySets(lowered)) {
    static_cast<void>(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_TIME, 0, 0));
  }
  // The sets as they are now decide, whatever each step above reported.
  return !HoldsClockCapability();
}

}  // namespace quorvane
