// The Linux socket stack's Winsock codes, and a stack with a connect time limit
// of the caller's choosing, for tests that cannot wait the real one out.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/socket_stack.h"

namespace quorvane {

// The Winsock code this backend reports for the POSIX error `error`: the
// row of netbase/socket_errors.def that names it as a twin; an errno
// without a twin keeps its own number (and has no text), 0 stays 0.
int32_t WinsockCodeOfErrno(int error);

// A stack of this backend whose connects give up after `connect_give_up_ms`
// (> 0) instead of kConnectGiveUpMs (platform/socket_stack.h).
std::unique_ptr<SocketStack> NewLinuxSocketStack(int32_t connect_give_up_ms);

}  // namespace quorvane
