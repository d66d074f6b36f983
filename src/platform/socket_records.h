// Between IpAddress and the BSD socket address records (sockaddr_in,
// sockaddr_in6, addrinfo), which Winsock and the C library lay out with the
// same fields: for the socket backends alone, each passing its system's own
// record types and family numbers, so this header needs no system header.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/socket_stack.h"

namespace quorvane::socket_records {

// The value whose bytes in memory are `value`'s most significant first
// (network byte order), whatever the machine's own order.
inline uint16_t NetworkOrder16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint16_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}
inline uint32_t NetworkOrder32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint32_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}
// The values of fields held in network byte order.
inline uint16_t HostOrder16(uint16_t network) {
  uint8_t bytes[2];
  std::memcpy(bytes, &network, sizeof bytes);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}
inline uint32_t HostOrder32(uint32_t network) {
  uint8_t bytes[4];
  std::memcpy(bytes, &network, sizeof bytes);
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The system's record of `address`:`port` in `storage` (a sockaddr_storage);
// its length, which tells the family.
template <typename In4, typename In6, typename Storage>
int Fill(const IpAddress& address, uint16_t port, int inet, int inet6, Storage* storage) {
  *storage = {};
  if (address.family == AddressFamily::kIpv6) {
    auto* ipv6 = reinterpret_cast<In6*>(storage);
    ipv6->sin6_family = static_cast<decltype(ipv6->sin6_family)>(inet6);
    ipv6->sin6_port = NetworkOrder16(port);
    std::memcpy(&ipv6->sin6_addr, address.ipv6.data(), address.ipv6.size());
    ipv6->sin6_scope_id = address.scope_id;
    return sizeof(In6);
  }
  auto* ipv4 = reinterpret_cast<In4*>(storage);
  ipv4->sin_family = static_cast<decltype(ipv4->sin_family)>(inet);
  ipv4->sin_port = NetworkOrder16(port);
  const uint32_t network = NetworkOrder32(address.ipv4);
  std::memcpy(&ipv4->sin_addr, &network, sizeof network);  // Winsock's s_addr is a macro
  return sizeof(In4);
}

// The port of a record of either family: it sits at the same place in both.
template <typename In4, typename Storage>
uint16_t PortOf(const Storage& storage) {
  return HostOrder16(reinterpret_cast<const In4*>(&storage)->sin_port);
}

// What a lookup asks for: the stream sockets' addresses of both families
// (`unspecified` AF_UNSPEC, `stream` SOCK_STREAM, `tcp` IPPROTO_TCP).
template <typename AddrInfo>
AddrInfo StreamHints(int unspecified, int stream, int tcp) {
  AddrInfo hints{};
  hints.ai_family = unspecified;
  hints.ai_socktype = stream;
  hints.ai_protocol = tcp;
  return hints;
}

// Every IPv4 and IPv6 address of a lookup's answer (an addrinfo list), once
// each, in its order.
template <typename In4, typename In6, typename AddrInfo>
std::vector<IpAddress> AddressesOf(const AddrInfo* answer, int inet, int inet6) {
  std::vector<IpAddress> addresses;
  for (const AddrInfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) continue;
    IpAddress address;
    if (entry->ai_family == inet) {
      uint32_t network;
      std::memcpy(&network, &reinterpret_cast<const In4*>(entry->ai_addr)->sin_addr,
                  sizeof network);
      address = HostOrder32(network);
    } else if (entry->ai_family == inet6) {
      const auto* ipv6 = reinterpret_cast<const In6*>(entry->ai_addr);
      std::array<uint8_t, 16> bytes;
      std::memcpy(bytes.data(), &ipv6->sin6_addr, bytes.size());
      address = IpAddress::Ipv6(bytes, ipv6->sin6_scope_id);
    } else {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
    }
  }
  return addresses;
}

}  // namespace quorvane::socket_records
