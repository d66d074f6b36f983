// The ordinary user the privileged tests become: nobody, uid and gid 65534.
#pragma once

#include <sys/types.h>

namespace quorvane::testing {

inline constexpr uid_t kNobody = 65534;

}  // namespace quorvane::testing
