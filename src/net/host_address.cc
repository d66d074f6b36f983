#include "net/host_address.h"

#include "netbase/socket_errors.h"

namespace quorvane {
namespace {

// ASCII letters only, whatever the locale: the name is compared as the
// protocol's text, and the C library's tolower would also cost every run a
// page of its case tables.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLocalhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() != kLocalhost.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    if (AsciiLower(host[i]) != kLocalhost[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Ipv4Address> ParseIpv4Literal(std::string_view text) {
  Ipv4Address address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) {
      return std::nullopt;
    }
    text.remove_prefix(digits);
    address = address << 8 | value;
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

Ipv4Address ResolveHost(SocketStack& stack, const std::string& host) {
  if (IsLocalhost(host)) return kLoopbackAddress;
  if (auto literal = ParseIpv4Literal(host)) return *literal;
  Ipv4Address address = 0;
  if (int32_t error = stack.Resolve(host, &address); error != 0) RaiseSocketError(error);
  return address;
}

}  // namespace quorvane
