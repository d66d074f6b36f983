// Linux backend of the process services: the dynamic linker's view of the
// loaded modules, /proc for the executable's own path, and libcap for the
// clock capability.
#include <dlfcn.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/posix/clock_capability.h"
#include "platform/process.h"

namespace quorvane {

std::optional<std::string> RawCommandLine() {
  // Linux hands the program an argument list (argv), never one line.
  return std::nullopt;
}

bool IsLeadByte(unsigned char) { return false; }

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The load address of the module that holds this very function: the program
// that links the process services.
const void* OwnModuleBase() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&OwnModuleBase), &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace

CodeLocation LocateCode(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return {BaseName(ExecutablePath()), 0};
  }
  uintptr_t offset =
      reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  // For the main program the dynamic linker names argv[0], not the file.
  if (info.dli_fbase == OwnModuleBase() || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return {BaseName(ExecutablePath()), offset};
  }
  return {BaseName(info.dli_fname), offset};
}

FilterVerdict OfferToSystemFilter(const void*) {
  // Linux has no process-wide unhandled-exception filter to consult.
  return FilterVerdict::kReport;
}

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
