// Linux backend of the clock privilege: CAP_SYS_TIME in the capability sets
// of the calling thread, read and lowered with libcap and prctl.
#include <sys/capability.h>
#include <sys/prctl.h>

#include <initializer_list>

#include "platform/clock_privilege.h"
#include "platform/posix/clock_capability.h"

namespace quorvane {

bool HoldsClockCapability() {
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return true;  // cannot tell: assume the worst
  bool held = false;
  for (cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
    cap_flag_value_t value = CAP_SET;
    if (cap_get_flag(caps, CAP_SYS_TIME, set, &value) != 0 || value == CAP_SET) held = true;
  }
  cap_free(caps);
  // -1 (EINVAL) only on a kernel that has no ambient set.
  return held || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_TIME, 0, 0) == 1;
}

// Capabilities belong to a thread; the program calls this from its only one.
bool GiveUpClockPrivilege() {
  // Needs CAP_SETPCAP: root may drop it, an ordinary user is refused, which
  // is harmless as such a process can gain the capability back only by
  // executing a file that carries it, like any other process of that user.
  if (prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) == 1) {
    static_cast<void>(prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0));
  }
  cap_t caps = cap_get_proc();
  if (caps != nullptr) {
    cap_value_t clock = CAP_SYS_TIME;
    // Lowering capabilities needs no privilege, so this fails only when
    // libcap or the kernel cannot do it at all.
    if (cap_set_flag(caps, CAP_EFFECTIVE, 1, &clock, CAP_CLEAR) == 0 &&
        cap_set_flag(caps, CAP_PERMITTED, 1, &clock, CAP_CLEAR) == 0 &&
        cap_set_flag(caps, CAP_INHERITABLE, 1, &clock, CAP_CLEAR) == 0) {
      static_cast<void>(cap_set_proc(caps));
    }
    cap_free(caps);
  }
  // The kernel clears an ambient capability that is no longer both permitted
  // and inheritable; lowering it by name covers a failed cap_set_proc too.
  static_cast<void>(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_TIME, 0, 0));
  // The sets as they are now decide, whatever each step above reported.
  return !HoldsClockCapability();
}

}  // namespace quorvane
