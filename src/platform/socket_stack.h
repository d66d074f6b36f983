// The operating-system socket calls behind the network pack.
//
// One small interface, TCP stream sockets over IPv4 and IPv6. Every call
// reports failure as
// an error code in Winsock numbering (0 = success), converted once inside the
// backend, so the layers above and their messages read the same everywhere.
// Backends: win32 (ws2_32.dll loaded on demand), linux (the C library), and
// the fakes of the tests, which the network components take through
// UseSocketStack() (net/component.h).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// A platform socket: a SOCKET on Windows, a file descriptor on POSIX.
using SocketHandle = uint64_t;
inline constexpr SocketHandle kInvalidSocketHandle = ~SocketHandle{0};

// An IPv4 address in host byte order: 127.0.0.1 is 0x7F000001.
using Ipv4Address = uint32_t;
inline constexpr Ipv4Address kAnyAddress = 0;
inline constexpr Ipv4Address kLoopbackAddress = 0x7F000001;

enum class AddressFamily : uint8_t { kIpv4, kIpv6 };

// An IPv4 or IPv6 address. IPv4 is held in host byte order (an Ipv4Address
// converts implicitly, since most callers name one); IPv6 as its 16 bytes in
// network order, with the scope (the interface index) that a link-local
// address needs, 0 otherwise.
struct IpAddress {
  AddressFamily family = AddressFamily::kIpv4;
  Ipv4Address ipv4 = kAnyAddress;
  std::array<uint8_t, 16> ipv6{};
  uint32_t scope_id = 0;

  constexpr IpAddress() = default;
  constexpr IpAddress(Ipv4Address address) : ipv4(address) {}  // NOLINT: implicit on purpose
  static constexpr IpAddress Ipv6(const std::array<uint8_t, 16>& bytes, uint32_t scope_id = 0) {
    IpAddress address;
    address.family = AddressFamily::kIpv6;
    address.ipv6 = bytes;
    address.scope_id = scope_id;
    return address;
  }
  bool operator==(const IpAddress&) const = default;
};

inline constexpr IpAddress kIpv6AnyAddress = IpAddress::Ipv6({});
inline constexpr IpAddress kIpv6LoopbackAddress =
    IpAddress::Ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

// The address that binds to any local address of `family`'s sockets.
constexpr IpAddress AnyAddressOf(AddressFamily family) {
  return family == AddressFamily::kIpv6 ? kIpv6AnyAddress : IpAddress(kAnyAddress);
}

// How long a connect waits for the server's answer before it gives up with
// kWsaEtimedout, in ms: as long as Windows' own connect waits. Windows
// sends the first SYN and two retransmissions, 3 s and then 6 s apart, and
// gives up 12 s after the last one: 3 + 6 + 12 = 21 s. Linux left to itself
// retries for about two minutes, so the net layer keeps this limit itself,
// on every system alike.
inline constexpr int32_t kConnectGiveUpMs = (3 + 6 + 12) * 1000;

// Error codes, Winsock numbering, for the cases the layers above tell apart.
// POSIX backends map errno and getaddrinfo results onto these.
inline constexpr int32_t kWsaEintr = 10004;
inline constexpr int32_t kWsaEinval = 10022;
inline constexpr int32_t kWsaEwouldblock = 10035;
inline constexpr int32_t kWsaEafnosupport = 10047;
inline constexpr int32_t kWsaEaddrinuse = 10048;
inline constexpr int32_t kWsaEconnaborted = 10053;
inline constexpr int32_t kWsaEconnreset = 10054;
inline constexpr int32_t kWsaEnobufs = 10055;
inline constexpr int32_t kWsaEnetunreach = 10051;
inline constexpr int32_t kWsaEnotconn = 10057;
inline constexpr int32_t kWsaEshutdown = 10058;
inline constexpr int32_t kWsaEtimedout = 10060;
inline constexpr int32_t kWsaEconnrefused = 10061;
inline constexpr int32_t kWsaEhostunreach = 10065;
inline constexpr int32_t kWsaHostNotFound = 11001;
inline constexpr int32_t kWsaTryAgain = 11002;
inline constexpr int32_t kWsaNoRecovery = 11003;
inline constexpr int32_t kWsaNoData = 11004;

enum class WaitResult { kReady, kTimedOut, kFailed };

// What a wait for connects under way saw. `error` is the wait's own failure
// (nothing else then holds); otherwise `ended` is the index of the attempt
// that ended, none when the time ran out, and `result` how it came out: 0
// when the connection was made, else the code it failed with.
struct ConnectWait {
  int32_t error = 0;
  std::optional<size_t> ended;
  int32_t result = 0;
};

// A point on a steady clock (SocketStack::SteadyNow).
using SteadyTime = std::chrono::steady_clock::time_point;

// A moment on the steady clock that a wait must not outlast.
struct Deadline {
  SteadyTime at;

  auto operator<=>(const Deadline&) const = default;
  static Deadline After(SteadyTime now, int64_t ms) {
    return {now + std::chrono::milliseconds(ms)};
  }
  bool PassedAt(SteadyTime now) const { return now >= at; }
  // The whole milliseconds left at `now`, rounded up so that a wait of that
  // long never ends before the moment; 0 once it has passed.
  int32_t MillisecondsLeft(SteadyTime now) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
  }
};

class SocketStack {
 public:
  virtual ~SocketStack() = default;

  // Loads and starts the socket layer (Windows: LoadLibraryA, GetProcAddress,
  // WSAStartup 2.2). Calls nest: each Start() is balanced by one Stop(), and
  // only the outermost pair loads and unloads.
  // Notes: raises EIdWS2StubError when the library cannot be loaded and
  // EIdStackInitializationFailed when its start call fails.
  virtual void Start() = 0;
  // WSACleanup, then FreeLibrary. Raises nothing.
  virtual void Stop() = 0;

  // A new TCP stream socket of `family`; kInvalidSocketHandle on failure,
  // with the code in *error.
  virtual SocketHandle Socket(AddressFamily family, int32_t* error) = 0;
  virtual int32_t Bind(SocketHandle socket, const IpAddress& address, uint16_t port) = 0;
  // The platform's host-name lookup (getaddrinfo), for IPv4 and IPv6: every
  // address of the answer, once each, in the order the resolver gives them
  // (RFC 6724's), never empty on success (kWsaNoData instead). Names that are
  // literals or "LOCALHOST" never get here (see net/host_address.h); tests
  // replace this call so that no test asks a name server.
  virtual int32_t Resolve(const std::string& host, std::vector<IpAddress>* addresses) = 0;
  // Starts a connect that does not wait: 0 when the connection is made at
  // once, kWsaEwouldblock while it goes on, or the code it failed with.
  // A connect ends only through WaitConnectEnded, however many addresses a
  // name has: the net layer bounds it (net/staggered_connect.h), so its
  // limit is ConnectGiveUpMs() on every system.
  virtual int32_t StartConnect(SocketHandle socket, const IpAddress& address, uint16_t port) = 0;
  // Waits at most `timeout_ms` (>= 0) until a connect that StartConnect left
  // going on, on one of `sockets`, has ended, and says how (ConnectWait).
  // Notes: a connection that was made and then reset at once still counts
  // as made when its bytes wait unread: the reads then report what came
  // after. Receive and Send on a connected socket wait as on a blocking one.
  virtual ConnectWait WaitConnectEnded(const std::vector<SocketHandle>& sockets,
                                       int32_t timeout_ms) = 0;
  // How long a connect may take before it gives up with kWsaEtimedout, in ms:
  // kConnectGiveUpMs in the real backends.
  virtual int32_t ConnectGiveUpMs() const = 0;
  // The clock the connect's limits are measured on: this machine's steady
  // clock in the real backends, the simulation's in the tests.
  virtual SteadyTime SteadyNow() = 0;

  // Waits until `socket` is readable (data, end of stream, or an error to
  // collect) for at most `timeout_ms`; a negative limit waits without one.
  virtual WaitResult WaitReadable(SocketHandle socket, int32_t timeout_ms) = 0;
  // Waits until `socket` can take more data to send, with the same limit.
  virtual WaitResult WaitWritable(SocketHandle socket, int32_t timeout_ms) = 0;
  // One receive of at most `size` bytes: the count (0 = the peer closed), or
  // -1 with the code in *error.
  virtual int32_t Receive(SocketHandle socket, void* buffer, int32_t size, int32_t* error) = 0;
  // One send of at most `size` bytes: the count sent, or -1 with the code in
  // *error. Never raises a signal on a closed peer.
  virtual int32_t Send(SocketHandle socket, const void* buffer, int32_t size, int32_t* error) = 0;
  // Shuts down the sending direction.
  virtual int32_t ShutdownSend(SocketHandle socket) = 0;
  virtual void Close(SocketHandle socket) = 0;

  // The server side, used by the test servers and tools: a socket of the
  // address's family bound to `address`:`port` (0 = any free port) and
  // listening (an IPv6 one for IPv6 alone); its local port;
  // accepting one connection; and making the next Close() send a reset
  // (SO_LINGER with a zero time) instead of an orderly end.
  virtual SocketHandle Listen(const IpAddress& address, uint16_t port, int32_t* error) = 0;
  virtual int32_t LocalPort(SocketHandle socket, uint16_t* port) = 0;
  virtual SocketHandle Accept(SocketHandle listener, int32_t* error) = 0;
  virtual int32_t SetResetOnClose(SocketHandle socket) = 0;
};

// The real backend of this build, alive for the whole process.
SocketStack& SystemSocketStack();

// A separate instance of this build's backend. `library_name` names the
// sockets library where the system loads one on demand (Windows); a backend
// whose sockets are part of the C library ignores it.
std::unique_ptr<SocketStack> NewSystemSocketStack(const std::string& library_name);

}  // namespace quorvane
