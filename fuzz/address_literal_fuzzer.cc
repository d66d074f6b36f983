// libFuzzer target: the address literals, against the C library's own
// reading of them (inet_pton).
//
// Input: the text itself. Checked on every input:
//   - ParseIpv4Literal accepts exactly what inet_pton(AF_INET) accepts, with
//     the same address (glibc's, like ours, takes four decimal parts without
//     leading zeros);
//   - ParseIpv6Literal accepts exactly what inet_pton(AF_INET6) accepts, with
//     the same 16 bytes;
//   - ParseAddressLiteral gives the IPv4 literal; else, brackets around
//     something with a colon dropped, the IPv6 one, a v4-mapped one
//     (::ffff:0:0/96) as the IPv4 address it maps; else nothing;
//   - a text with a NUL in it is no literal (inet_pton would stop there).
#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "net/host_address.h"

namespace {

using quorvane::IpAddress;
using quorvane::Ipv4Address;

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "address literal property broken: %s\ntext (%zu bytes):", what,
               text.size());
  for (unsigned char c : text) std::fprintf(stderr, " %02X", c);
  std::fputc('\n', stderr);
  std::abort();
}

std::optional<Ipv4Address> LibcIpv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::optional<std::array<uint8_t, 16>> LibcIpv6(const std::string& text) {
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  std::array<uint8_t, 16> bytes;
  std::memcpy(bytes.data(), address.s6_addr, bytes.size());
  return bytes;
}

std::optional<IpAddress> Expected(const std::string& text) {
  if (auto ipv4 = LibcIpv4(text)) return IpAddress(*ipv4);
  std::string inner = text;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
      text.find(':') != std::string::npos) {
    inner = text.substr(1, text.size() - 2);
  }
  auto ipv6 = LibcIpv6(inner);
  if (!ipv6) return std::nullopt;
  const std::array<uint8_t, 16>& b = *ipv6;
  bool mapped = b[10] == 0xFF && b[11] == 0xFF;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) {
    return IpAddress(static_cast<Ipv4Address>(b[12]) << 24 | static_cast<Ipv4Address>(b[13]) << 16 |
                     static_cast<Ipv4Address>(b[14]) << 8 | b[15]);
  }
  return IpAddress::Ipv6(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string_view::npos) {
    if (quorvane::ParseAddressLiteral(text)) Fail("a text with a NUL was read as a literal", text);
    return 0;
  }
  const std::string terminated(text);
  if (quorvane::ParseIpv4Literal(text) != LibcIpv4(terminated)) {
    Fail("ParseIpv4Literal differs from inet_pton(AF_INET)", text);
  }
  if (quorvane::ParseIpv6Literal(text) != LibcIpv6(terminated)) {
    Fail("ParseIpv6Literal differs from inet_pton(AF_INET6)", text);
  }
  if (quorvane::ParseAddressLiteral(text) != Expected(terminated)) {
    Fail("ParseAddressLiteral differs from the C library's reading", text);
  }
  return 0;
}
