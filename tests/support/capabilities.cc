#include "support/capabilities.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

CapabilitySets ReadCapabilitySets() {
  // thread-self, not self: capabilities belong to a thread, and self would
  // show the process's first thread.
  std::ifstream status("/proc/thread-self/status");
  if (!status) throw std::runtime_error("cannot read /proc/thread-self/status");
  CapabilitySets sets;
  int seen = 0;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    uint64_t value = 0;
    fields >> name >> std::hex >> value;
    for (auto [key, field] : {std::pair{"CapInh:", &sets.inheritable},
                              std::pair{"CapPrm:", &sets.permitted},
                              std::pair{"CapEff:", &sets.effective},
                              std::pair{"CapBnd:", &sets.bounding},
                              std::pair{"CapAmb:", &sets.ambient}}) {
      if (name == key) {
        *field = value;
        ++seen;
      }
    }
  }
  if (seen != 5) throw std::runtime_error("/proc/thread-self/status lacks a capability set");
  return sets;
}

std::string MissingForPrivilegedCases(std::initializer_list<cap_value_t> needed) {
  const CapabilitySets sets = ReadCapabilitySets();
  if (!sets.Permitted(CAP_SYS_TIME)) {
    return "needs CAP_SYS_TIME in the permitted set (the privileged ctest leg)";
  }
  for (cap_value_t capability : needed) {
    if (!sets.Effective(capability)) {
      char* name = cap_to_name(capability);
      std::string why = std::string("needs ") + (name ? name : "?") + " to set up the child";
      cap_free(name);
      return why;
    }
  }
  return {};
}

void DropClockCapabilityForGood() {
  prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);  // fails without CAP_SETPCAP: fine
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return;
  cap_value_t clock = CAP_SYS_TIME;
  for (cap_flag_t flag : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
    cap_set_flag(caps, flag, 1, &clock, CAP_CLEAR);
  }
  cap_set_proc(caps);
  cap_free(caps);
}

bool BecomeOrdinaryUser(const ClockCapability& held, std::string* error) {
  gid_t nobody_group = kNobody;
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(1, &nobody_group) != 0 ||
      setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
    *error = std::string("dropping root: ") + std::strerror(errno);
    return false;
  }
  cap_t caps = cap_init();  // every set empty
  cap_value_t clock = CAP_SYS_TIME;
  if (held.permitted) cap_set_flag(caps, CAP_PERMITTED, 1, &clock, CAP_SET);
  if (held.effective) cap_set_flag(caps, CAP_EFFECTIVE, 1, &clock, CAP_SET);
  if (held.inheritable) cap_set_flag(caps, CAP_INHERITABLE, 1, &clock, CAP_SET);
  int set = cap_set_proc(caps);
  cap_free(caps);
  if (set != 0) {
    *error = std::string("cap_set_proc: ") + std::strerror(errno);
    return false;
  }
  if (held.ambient && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_TIME, 0, 0) != 0) {
    *error = std::string("raising the ambient capability: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quorvane::testing
