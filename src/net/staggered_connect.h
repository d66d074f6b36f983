// Connecting to whichever of a name's addresses answers first, as RFC 8305
// ("Happy Eyeballs", section 5) describes: attempts start one after the
// other, the next one when the last has failed or a fixed delay has passed
// without a connection, so a server whose first address is down is still
// reached in a fraction of a second, and one that answers on the first
// costs no more than a single connect.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/socket_stack.h"

namespace quorvane {

// How long an attempt has to itself before the next one starts: RFC 8305's
// recommended Connection Attempt Delay (section 8), in ms.
inline constexpr int32_t kConnectionAttemptDelayMs = 250;

// Of two codes of failed connect attempts, the one that tells the user more
// about the server: a refusal (the host is there, nothing listens on the
// port) over an unreachable network or host (where the way ends) over any
// other failure over a time-out, which says least. The earlier one on a tie.
int32_t MoreTellingConnectError(int32_t earlier, int32_t later);

// The local end of every attempt: `bound` (nullopt: any local address of
// the attempt's family) and `port` (0: the platform picks).
struct LocalEnd {
  std::optional<IpAddress> bound;
  uint16_t port = 0;
};

// The order to try a name's addresses in, as RFC 8305 section 4 gives it:
// the resolver's first address first, then the families in turn, beginning
// with the other one, each family's addresses in the resolver's order; once
// a family runs out the rest of the other follow. So a dead path of one
// family costs the other one connection attempt delay, however many
// addresses it has: v6a v6b v6c v4a v4b gives v6a v4a v6b v4b v6c.
std::vector<IpAddress> AttemptOrder(const std::vector<IpAddress>& addresses);

// Connects to one of `addresses` (at least two) at `port`, trying them in
// AttemptOrder, each on a socket of its own family bound to `local`; the
// first connection made wins and every other attempt is closed. `first` is
// a socket made and bound for an address of its family beforehand; the
// first address uses it when that family is its own, and it is closed
// otherwise.
// Notes: the whole stays within the stack's ConnectGiveUpMs(); attempts
// still going on then fail with 10060. Returns the connected socket, which
// blocks as after Connect; when every attempt fails, raises EIdSocketError
// with the most telling of their codes (MoreTellingConnectError). An attempt
// whose bound address is of the other family fails with 10047.
SocketHandle ConnectFirstAnswering(SocketStack& stack, SocketHandle first,
                                   AddressFamily first_family,
                                   const std::vector<IpAddress>& addresses, uint16_t port,
                                   const LocalEnd& local);

// Binds `socket`, of `family`, to `local`: 0, or the bind's code (10047
// when the bound address is of the other family).
int32_t BindLocalEnd(SocketStack& stack, SocketHandle socket, AddressFamily family,
                     const LocalEnd& local);

}  // namespace quorvane
