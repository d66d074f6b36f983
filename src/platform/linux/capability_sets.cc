// Linux only: capget and capset with the kernel's 64-bit layout (version 3:
// two 32-bit words per set, the low word first), through syscall(): the C
// library declares neither in a header, and libcap would cost every run a
// library to load and its start-up probe of the bounding set for these two
// calls.
#include "platform/linux/capability_sets.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane {
namespace {

constexpr uint64_t Joined(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }

}  // namespace

bool ReadCapabilitySets(CapabilitySets* sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: this thread
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  sets->effective = Joined(data[0].effective, data[1].effective);
  sets->permitted = Joined(data[0].permitted, data[1].permitted);
  sets->inheritable = Joined(data[0].inheritable, data[1].inheritable);
  return true;
}

bool WriteCapabilitySets(const CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {
      {static_cast<uint32_t>(sets.effective), static_cast<uint32_t>(sets.permitted),
       static_cast<uint32_t>(sets.inheritable)},
      {static_cast<uint32_t>(sets.effective >> 32), static_cast<uint32_t>(sets.permitted >> 32),
       static_cast<uint32_t>(sets.inheritable >> 32)}};
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace quorvane
