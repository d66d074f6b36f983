#include "net/host_address.h"

#include <algorithm>

#include "netbase/socket_errors.h"

namespace quorvane {
namespace {

// ASCII letters only, whatever the locale: the name is compared as the
// protocol's text, and the C library's tolower would also cost every run a
// page of its case tables.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsHexDigit(char c) {
  const char lower = AsciiLower(c);
  return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

bool IsLocalhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() != kLocalhost.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    if (AsciiLower(host[i]) != kLocalhost[i]) return false;
  }
  return true;
}

// The inside of "[...]" when that holds a colon (an IPv6 address, with a
// zone perhaps); the text as it is otherwise.
std::string_view WithoutBrackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
      text.find(':') != std::string_view::npos) {
    return text.substr(1, text.size() - 2);
  }
  return text;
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

std::optional<std::array<uint8_t, 16>> ParseIpv6Literal(std::string_view text) {
  // Groups before and after the "::" (all of them when there is none).
  uint16_t head[8], tail[8];
  int head_count = 0, tail_count = 0;
  bool compressed = false;
  std::array<uint8_t, 16> bytes{};
  bool ipv4_tail = false;
  uint32_t ipv4 = 0;

  if (text.substr(0, 2) == "::") {
    compressed = true;
    text.remove_prefix(2);
  } else if (!text.empty() && text.front() == ':') {
    return std::nullopt;  // a single leading colon
  }
  while (!text.empty()) {
    const int groups = head_count + tail_count;  // the IPv4 ending, if any, ends the loop
    if (groups >= 8) return std::nullopt;
    size_t digits = 0;
    uint32_t value = 0;
    while (digits < text.size() && digits < 5 && IsHexDigit(text[digits])) {
      const char c = AsciiLower(text[digits]);
      value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
    }
    if (digits < text.size() && text[digits] == '.') {
      // The dotted IPv4 ending: the last thing in the text, two groups' worth.
      auto parsed = ParseIpv4Literal(text);
      if (!parsed || groups > 6) return std::nullopt;
      ipv4 = *parsed;
      ipv4_tail = true;
      break;
    }
    if (digits == 0 || digits > 4) return std::nullopt;
    (compressed ? tail[tail_count++] : head[head_count++]) = static_cast<uint16_t>(value);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == ':') {
      if (compressed) return std::nullopt;  // a second "::"
      compressed = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  const int total = head_count + tail_count + (ipv4_tail ? 2 : 0);
  if (compressed ? total > 7 : total != 8) return std::nullopt;
  int group = 0;
  auto put = [&](uint16_t value) {
    bytes[2 * group] = static_cast<uint8_t>(value >> 8);
    bytes[2 * group + 1] = static_cast<uint8_t>(value);
    ++group;
  };
  for (int i = 0; i < head_count; ++i) put(head[i]);
  group = 8 - tail_count - (ipv4_tail ? 2 : 0);
  for (int i = 0; i < tail_count; ++i) put(tail[i]);
  if (ipv4_tail) {
    put(static_cast<uint16_t>(ipv4 >> 16));
    put(static_cast<uint16_t>(ipv4));
  }
  return bytes;
}

std::optional<IpAddress> ParseAddressLiteral(std::string_view text) {
  if (auto literal = ParseIpv4Literal(text)) return *literal;
  if (auto literal = ParseIpv6Literal(WithoutBrackets(text))) {
    // ::ffff:0:0/96 (RFC 4291, section 2.5.5.2) names an IPv4 host. Through
    // an IPv6 socket it reaches one only while IPV6_V6ONLY is off, and it is
    // on by default on Windows (and on Linux with net.ipv6.bindv6only=1):
    // the address itself goes over IPv4, as it means.
    constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), literal->begin())) {
      const auto& b = *literal;
      return Ipv4Address{static_cast<Ipv4Address>(b[12]) << 24 |
                         static_cast<Ipv4Address>(b[13]) << 16 |
                         static_cast<Ipv4Address>(b[14]) << 8 | b[15]};
    }
    return IpAddress::Ipv6(*literal);
  }
  return std::nullopt;
}

std::vector<IpAddress> ResolveHost(SocketStack& stack, const std::string& host) {
  if (IsLocalhost(host)) return {kLoopbackAddress};
  if (auto literal = ParseAddressLiteral(host)) return {*literal};
  const std::string_view text = WithoutBrackets(host);
  std::vector<IpAddress> addresses;
  if (int32_t error = stack.Resolve(std::string(text), &addresses); error != 0) {
    RaiseSocketError(error);
  }
  if (addresses.empty()) RaiseSocketError(kWsaNoData);  // a stack that broke its promise
  return addresses;
}

}  // namespace quorvane
