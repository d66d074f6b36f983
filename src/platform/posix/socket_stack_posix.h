// The Linux socket stack's connect time limit, and a stack with a limit of the
// caller's choosing, for tests that cannot wait the real one out.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/socket_stack.h"

namespace quorvane {

// How long a connect waits for the server's answer before it gives up with
// 10060 (timed out), in ms: as long as Windows' own connect waits. Windows
// sends the first SYN and two retransmissions, 3 s and then 6 s apart, and
// gives up 12 s after the last one: 3 + 6 + 12 = 21 s. Linux left to itself
// retries for about two minutes.
inline constexpr int32_t kConnectGiveUpMs = (3 + 6 + 12) * 1000;

// The Winsock code this backend reports for the POSIX error `error`: the
// row of netbase/socket_errors.def that names it as a twin; an errno
// without a twin keeps its own number (and has no text), 0 stays 0.
int32_t WinsockCodeOfErrno(int error);

// A stack of this backend whose connects give up after `connect_give_up_ms`
// (> 0) instead of kConnectGiveUpMs.
std::unique_ptr<SocketStack> NewPosixSocketStack(int32_t connect_give_up_ms);

}  // namespace quorvane
