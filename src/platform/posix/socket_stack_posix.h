// A Linux socket stack with a connect time limit of the caller's choosing, for
// tests that cannot wait the real one out.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/socket_stack.h"

namespace quorvane {

// A stack of this backend whose connects give up after `connect_give_up_ms`
// (> 0) instead of kConnectGiveUpMs (platform/socket_stack.h).
std::unique_ptr<SocketStack> NewPosixSocketStack(int32_t connect_give_up_ms);

}  // namespace quorvane
