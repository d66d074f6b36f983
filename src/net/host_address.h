// Turning a host text into the addresses to connect to, as the TCP client
// does it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_stack.h"

namespace quorvane {

// A dotted-decimal IPv4 literal: four parts of 1 to 3 digits, each at most
// 255, without leading zeros (which some resolvers read as octal; such texts
// go to the resolver).
std::optional<Ipv4Address> ParseIpv4Literal(std::string_view text);

// An IPv6 literal in the text forms of RFC 4291 (section 2.2): eight groups
// of 1 to 4 hex digits, one "::" for a run of zero groups, and the last two
// groups as a dotted IPv4 literal if wanted ("::ffff:192.0.2.1"), without
// brackets and without a zone ("%eth0", which only the resolver can read).
std::optional<std::array<uint8_t, 16>> ParseIpv6Literal(std::string_view text);

// An IPv4 literal, or an IPv6 one with or without brackets ("[::1]", as in a
// URL); nullopt for anything else.
// Notes: a v4-mapped IPv6 literal ("::ffff:192.0.2.1", "[::ffff:c000:201]")
// gives the IPv4 address it maps, so that it connects over IPv4 whatever the
// system's IPV6_V6ONLY default.
std::optional<IpAddress> ParseAddressLiteral(std::string_view text);

// The addresses of `host`, in the order to try them. "LOCALHOST" in any
// letter case gives 127.0.0.1, and an IPv4 or IPv6 literal gives itself,
// all without a lookup; an IPv6 literal may stand in brackets ("[::1]", as in
// a URL), which are dropped. Anything else goes to the stack's resolver, a
// bracketed zone address ("[fe80::1%eth0]") without its brackets.
// Notes: never empty; raises EIdSocketError with the resolver's code when it
// fails.
std::vector<IpAddress> ResolveHost(SocketStack& stack, const std::string& host);

}  // namespace quorvane
