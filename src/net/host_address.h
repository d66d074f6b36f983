// Turning a host text into an IPv4 address, as the TCP client does it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_stack.h"

namespace quorvane {

// A dotted-decimal IPv4 literal: four parts of 1 to 3 digits, each at most
// 255, without leading zeros (which some resolvers read as octal; such texts
// go to the resolver).
std::optional<Ipv4Address> ParseIpv4Literal(std::string_view text);

// "LOCALHOST" in any letter case gives 127.0.0.1 and a literal gives itself,
// both without a lookup; anything else goes to the stack's resolver.
// Notes: raises EIdSocketError with the resolver's code when it fails.
Ipv4Address ResolveHost(SocketStack& stack, const std::string& host);

}  // namespace quorvane
