// The socket stack on POSIX systems (Linux): the C library's sockets, with
// errno and getaddrinfo results turned into Winsock numbering right at the call.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix/socket_stack_posix.h"
#include "platform/socket_records.h"

namespace quorvane {
namespace {

// The errno twins of each Winsock code (netbase/socket_errors.def): Winsock
// numbers follow the BSD errno order, Linux numbers do not.
struct ErrnoTwins {
  int32_t code;
  int errors[2];  // 0: none
};
constexpr ErrnoTwins kErrnoTwins[] = {
#define QUORVANE_SOCKET_ERROR(code, text, ...) {code, {__VA_ARGS__}},
#include "netbase/socket_errors.def"
#undef QUORVANE_SOCKET_ERROR
};

int32_t LastErrorCode() { return WinsockCodeOfErrno(errno); }

int32_t ResolverCode(int result) {
  switch (result) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return kWsaNoData;
#endif
    case EAI_MEMORY:
      return kWsaEnobufs;
    case EAI_SYSTEM: {
      // A lookup that failed must never read as success, whatever errno says.
      const int32_t code = LastErrorCode();
      return code != 0 ? code : kWsaNoRecovery;
    }
    default:
      return kWsaNoRecovery;
  }
}

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

int Domain(AddressFamily family) { return family == AddressFamily::kIpv6 ? AF_INET6 : AF_INET; }

// The system's form of `address`:`port`; its length, which says the family.
struct SystemAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SystemAddress ToSystem(const IpAddress& address, uint16_t port) {
  SystemAddress result;
  result.length = static_cast<socklen_t>(socket_records::Fill<sockaddr_in, sockaddr_in6>(
      address, port, AF_INET, AF_INET6, &result.storage));
  return result;
}

// poll() with the time left recomputed after a signal; a negative limit waits
// without one.
WaitResult Wait(SocketHandle socket, short events, int32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait =
        timeout_ms < 0
            ? -1
            : static_cast<int>(std::max<int64_t>(
                  0,
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    pollfd entry{Fd(socket), events, 0};
    int ready = poll(&entry, 1, wait);
    if (ready > 0) return WaitResult::kReady;
    if (ready == 0) return WaitResult::kTimedOut;
    if (errno != EINTR) return WaitResult::kFailed;
  }
}

class PosixSocketStack final : public SocketStack {
 public:
  explicit PosixSocketStack(int32_t connect_give_up_ms) : connect_give_up_ms_(connect_give_up_ms) {}

  // Nothing to load: the sockets are part of the C library.
  void Start() override {}
  void Stop() override {}

  SocketHandle Socket(AddressFamily family, int32_t* error) override {
    int fd = socket(Domain(family), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      *error = LastErrorCode();
      return kInvalidSocketHandle;
    }
    *error = 0;
    return static_cast<SocketHandle>(fd);
  }

  int32_t Bind(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    const SystemAddress local = ToSystem(address, port);
    if (bind(Fd(socket), local.get(), local.length) != 0) {
      return LastErrorCode();
    }
    return 0;
  }

  // No AI_ADDRCONFIG: it counts no loopback address, so a machine whose only
  // network is loopback (a test's namespace) would get no answer at all. A
  // family the machine cannot reach fails its attempt at once instead
  // (10051), and the next address is tried.
  int32_t Resolve(const std::string& host, std::vector<IpAddress>* addresses) override {
    const auto hints = socket_records::StreamHints<addrinfo>(AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP);
    addrinfo* answer = nullptr;
    int result = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    if (result != 0) return ResolverCode(result);
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(answer, freeaddrinfo);
    *addresses = socket_records::AddressesOf<sockaddr_in, sockaddr_in6>(answer, AF_INET, AF_INET6);
    return addresses->empty() ? kWsaNoData : 0;
  }

  // A blocking connect, bounded as Windows' connect is: the socket's send
  // time limit bounds connect too (EINPROGRESS when it runs out). The limit
  // stays on the socket afterwards: receives and waits never look at it, and
  // the one call that does, Send, waits on without it when it runs out. The
  // socket never turns non-blocking: the end of a non-blocking connect would
  // be read from SO_ERROR, which also reports a reset that came after the
  // connection was made (a server that answers and resets at once), and the
  // connection would be lost with its answer unread.
  int32_t Connect(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    if (int32_t error = SetSendLimit(socket, connect_give_up_ms_); error != 0) return error;
    return ConnectWithinLimit(socket, address, port);
  }

  // The socket turns non-blocking for the connect alone and blocks again
  // once it has ended (ConnectResult), so the reads behave as after Connect.
  int32_t StartConnect(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    if (int32_t error = SetBlocking(socket, false); error != 0) return error;
    const SystemAddress remote = ToSystem(address, port);
    if (connect(Fd(socket), remote.get(), remote.length) == 0) return SetBlocking(socket, true);
    // EINTR: the connect goes on in the background, as EINPROGRESS says.
    if (errno == EINPROGRESS || errno == EINTR) return kWsaEwouldblock;
    return LastErrorCode();
  }

  int32_t WaitConnectEnded(const std::vector<SocketHandle>& sockets, int32_t timeout_ms,
                           int* ended) override {
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (SocketHandle socket : sockets) entries.push_back({Fd(socket), POLLOUT, 0});
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    *ended = -1;
    for (;;) {
      const auto left = std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
      int ready = poll(entries.data(), entries.size(), static_cast<int>(left));
      if (ready == 0) return 0;
      if (ready > 0) {
        for (size_t i = 0; i < entries.size(); ++i) {
          if (entries[i].revents != 0) {
            *ended = static_cast<int>(i);
            break;
          }
        }
        return 0;
      }
      if (errno != EINTR) return LastErrorCode();
    }
  }

  // Read from the connection's state first, as after an interrupted
  // connect (InterruptedConnectEnd): a connection that was made and then
  // reset still counts as made when its bytes wait unread.
  int32_t ConnectResult(SocketHandle socket) override {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int unread = 0;
    if (getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0 ||
        (ioctl(Fd(socket), FIONREAD, &unread) == 0 && unread > 0)) {
      return SetBlocking(socket, true);
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return LastErrorCode();
    return error != 0 ? WinsockCodeOfErrno(error) : kWsaEnotconn;
  }

  int32_t ConnectGiveUpMs() const override { return connect_give_up_ms_; }

  WaitResult WaitReadable(SocketHandle socket, int32_t timeout_ms) override {
    return Wait(socket, POLLIN, timeout_ms);
  }

  WaitResult WaitWritable(SocketHandle socket, int32_t timeout_ms) override {
    return Wait(socket, POLLOUT, timeout_ms);
  }

  int32_t Receive(SocketHandle socket, void* buffer, int32_t size, int32_t* error) override {
    for (;;) {
      ssize_t received = recv(Fd(socket), buffer, static_cast<size_t>(size), 0);
      if (received >= 0) return static_cast<int32_t>(received);
      if (errno != EINTR) {
        *error = LastErrorCode();
        return -1;
      }
    }
  }

  // Blocks without a time limit, as Windows' send does.
  int32_t Send(SocketHandle socket, const void* buffer, int32_t size, int32_t* error) override {
    for (;;) {
      ssize_t sent = send(Fd(socket), buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<int32_t>(sent);
      // On a socket that never turns non-blocking, only the limit its
      // connect left can end a send with nothing sent: take it off and wait on.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && SetSendLimit(socket, 0) == 0) continue;
      if (errno != EINTR) {
        *error = LastErrorCode();
        return -1;
      }
    }
  }

  int32_t ShutdownSend(SocketHandle socket) override {
    return shutdown(Fd(socket), SHUT_WR) == 0 ? 0 : LastErrorCode();
  }

  // No retry on EINTR: Linux has released the descriptor either way.
  void Close(SocketHandle socket) override { close(Fd(socket)); }

  SocketHandle Listen(const IpAddress& address, uint16_t port, int32_t* error) override {
    SocketHandle listener = Socket(address.family, error);
    if (listener == kInvalidSocketHandle) return listener;
    // A test server may take the same port again while old connections wait out TIME_WAIT.
    int on = 1;
    setsockopt(Fd(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.family == AddressFamily::kIpv6) {
      setsockopt(Fd(listener), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    *error = Bind(listener, address, port);
    if (*error == 0 && listen(Fd(listener), SOMAXCONN) != 0) *error = LastErrorCode();
    if (*error != 0) {
      Close(listener);
      return kInvalidSocketHandle;
    }
    return listener;
  }

  int32_t LocalPort(SocketHandle socket, uint16_t* port) override {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return LastErrorCode();
    }
    *port = socket_records::PortOf<sockaddr_in>(local);
    return 0;
  }

  SocketHandle Accept(SocketHandle listener, int32_t* error) override {
    for (;;) {
      int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        *error = 0;
        return static_cast<SocketHandle>(fd);
      }
      if (errno != EINTR) {
        *error = LastErrorCode();
        return kInvalidSocketHandle;
      }
    }
  }

  int32_t SetResetOnClose(SocketHandle socket) override {
    linger abort_on_close{1, 0};
    if (setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close) !=
        0) {
      return LastErrorCode();
    }
    return 0;
  }

 private:
  static int32_t SetBlocking(SocketHandle socket, bool blocking) {
    const int flags = fcntl(Fd(socket), F_GETFL);
    if (flags < 0) return LastErrorCode();
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (wanted != flags && fcntl(Fd(socket), F_SETFL, wanted) != 0) return LastErrorCode();
    return 0;
  }

  // SO_SNDTIMEO: `limit_ms` milliseconds, 0 for no limit.
  static int32_t SetSendLimit(SocketHandle socket, int32_t limit_ms) {
    timeval limit{limit_ms / 1000, static_cast<suseconds_t>(limit_ms % 1000) * 1000};
    if (setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
      return LastErrorCode();
    }
    return 0;
  }

  // The blocking connect under the send limit. A signal that interrupts it
  // (a stop and continue among them: Ctrl-Z and fg, a debugger attaching)
  // leaves the connect going on in the background: its end is waited for
  // within what is left of the limit.
  int32_t ConnectWithinLimit(SocketHandle socket, const IpAddress& address, uint16_t port) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(connect_give_up_ms_);
    const SystemAddress remote = ToSystem(address, port);
    if (connect(Fd(socket), remote.get(), remote.length) == 0) {
      return 0;
    }
    if (errno == EINPROGRESS) return kWsaEtimedout;  // the send limit ran out
    if (errno != EINTR) return LastErrorCode();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    switch (Wait(socket, POLLOUT, static_cast<int32_t>(std::max<int64_t>(0, left)))) {
      case WaitResult::kReady:
        break;
      case WaitResult::kTimedOut:
        return kWsaEtimedout;
      case WaitResult::kFailed:
        return LastErrorCode();
    }
    return InterruptedConnectEnd(socket, remote);
  }

  // How an interrupted connect ended, once the socket is ready, read from
  // the connection's state and never from SO_ERROR: that also reports a
  // reset that came after the connection was made, and the connection would
  // be lost with its answer unread. Connected: the socket has a peer, or has
  // bytes to read that the peer sent before it reset; what came after the
  // connection (a close, a reset) is left for the reads, as after the main
  // path's connect. Only a socket with neither, closed with nothing to read,
  // is asked again with connect, which reports why (a refusal, or a reset
  // before any byte): on a socket that was connected and then reset, Linux's
  // connect would disconnect it and drop the bytes waiting in it.
  static int32_t InterruptedConnectEnd(SocketHandle socket, const SystemAddress& remote) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0) return 0;
    int unread = 0;
    if (ioctl(Fd(socket), FIONREAD, &unread) == 0 && unread > 0) return 0;
    if (connect(Fd(socket), remote.get(), remote.length) == 0 || errno == EISCONN) {
      return 0;
    }
    return LastErrorCode();
  }

  const int32_t connect_give_up_ms_;
};

}  // namespace

SocketStack& SystemSocketStack() {
  static auto* stack =
      new PosixSocketStack(kConnectGiveUpMs);  // never destroyed: used until the last exit handler
  return *stack;
}

std::unique_ptr<SocketStack> NewSystemSocketStack(const std::string& /*library_name*/) {
  return std::make_unique<PosixSocketStack>(kConnectGiveUpMs);
}

int32_t WinsockCodeOfErrno(int error) {
  if (error == 0) return 0;
  for (const ErrnoTwins& row : kErrnoTwins) {
    for (int twin : row.errors) {
      if (twin == error) return row.code;
    }
  }
  return error;
}

std::unique_ptr<SocketStack> NewPosixSocketStack(int32_t connect_give_up_ms) {
  return std::make_unique<PosixSocketStack>(connect_give_up_ms);
}

}  // namespace quorvane
