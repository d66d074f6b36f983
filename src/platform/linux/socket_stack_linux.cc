// The socket stack on POSIX systems (Linux): the C library's sockets, with
// errno and getaddrinfo results turned into Winsock numbering right at the call.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/linux/socket_stack_linux.h"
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

SteadyTime Now() { return std::chrono::steady_clock::now(); }

// poll() with the time left recomputed after a signal; a negative limit waits
// without one. The count of ready entries, 0 when the time ran out, -1 with
// errno on a failure. The clock is read once, before the first poll, and
// again only after a signal.
int PollWithin(pollfd* entries, size_t count, int32_t timeout_ms) {
  const Deadline deadline = Deadline::After(timeout_ms < 0 ? SteadyTime{} : Now(), timeout_ms);
  for (int wait = timeout_ms < 0 ? -1 : timeout_ms;;) {
    const int ready = poll(entries, count, wait);
    if (ready >= 0 || errno != EINTR) return ready;
    if (timeout_ms >= 0) wait = deadline.MillisecondsLeft(Now());
  }
}

WaitResult Wait(SocketHandle socket, short events, int32_t timeout_ms) {
  pollfd entry{Fd(socket), events, 0};
  const int ready = PollWithin(&entry, 1, timeout_ms);
  if (ready > 0) return WaitResult::kReady;
  return ready == 0 ? WaitResult::kTimedOut : WaitResult::kFailed;
}

class LinuxSocketStack final : public SocketStack {
 public:
  explicit LinuxSocketStack(int32_t connect_give_up_ms) : connect_give_up_ms_(connect_give_up_ms) {}

  // Nothing to load: the sockets are part of the C library.
  void Start() override {}
  void Stop() override {}

  // Non-blocking from the start, for the connect (StartConnect): one call
  // fewer than turning it so, and it stays so, since Receive and Send wait
  // as blocking calls would.
  SocketHandle Socket(AddressFamily family, int32_t* error) override {
    return NewSocket(family, SOCK_NONBLOCK, error);
  }

  SocketHandle NewSocket(AddressFamily family, int flags, int32_t* error) {
    int fd = socket(Domain(family), SOCK_STREAM | SOCK_CLOEXEC | flags, IPPROTO_TCP);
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
  // (kWsaEnetunreach), and the next address is tried.
  int32_t Resolve(const std::string& host, std::vector<IpAddress>* addresses) override {
    const auto hints = socket_records::StreamHints<addrinfo>(AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP);
    addrinfo* answer = nullptr;
    int result = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    if (result != 0) return ResolverCode(result);
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(answer, freeaddrinfo);
    *addresses = socket_records::AddressesOf<sockaddr_in, sockaddr_in6>(answer, AF_INET, AF_INET6);
    return addresses->empty() ? kWsaNoData : 0;
  }

  int32_t StartConnect(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    const SystemAddress remote = ToSystem(address, port);
    if (connect(Fd(socket), remote.get(), remote.length) == 0) return 0;
    // EINTR: the connect goes on in the background, as EINPROGRESS says.
    if (errno == EINPROGRESS || errno == EINTR) return kWsaEwouldblock;
    return LastErrorCode();
  }

  ConnectWait WaitConnectEnded(const std::vector<SocketHandle>& sockets,
                               int32_t timeout_ms) override {
    // The entries on the stack for the few attempts a name has: no heap.
    pollfd few[4];
    std::vector<pollfd> many;
    pollfd* entries = few;
    if (sockets.size() > std::size(few)) {
      many.resize(sockets.size());
      entries = many.data();
    }
    for (size_t i = 0; i < sockets.size(); ++i) entries[i] = {Fd(sockets[i]), POLLOUT, 0};
    ConnectWait seen;
    const int ready = PollWithin(entries, sockets.size(), timeout_ms);
    if (ready < 0) {
      seen.error = LastErrorCode();
      return seen;
    }
    for (size_t i = 0; ready > 0 && i < sockets.size(); ++i) {
      if (entries[i].revents == 0) continue;
      seen.ended = i;
      // Writable with no error or hang-up: made, and nothing more to ask.
      if ((entries[i].revents & (POLLERR | POLLHUP)) == 0) return seen;
      seen.result = EndOfTroubledConnect(sockets[i]);
      return seen;
    }
    return seen;
  }

  int32_t ConnectGiveUpMs() const override { return connect_give_up_ms_; }
  SteadyTime SteadyNow() override { return Now(); }

  WaitResult WaitReadable(SocketHandle socket, int32_t timeout_ms) override {
    return Wait(socket, POLLIN, timeout_ms);
  }

  WaitResult WaitWritable(SocketHandle socket, int32_t timeout_ms) override {
    return Wait(socket, POLLOUT, timeout_ms);
  }

  // Waits as a blocking receive would: the socket is non-blocking (Socket),
  // and a receive comes after its wait for readable data, so the wait here
  // costs a call only when a caller receives without waiting first.
  int32_t Receive(SocketHandle socket, void* buffer, int32_t size, int32_t* error) override {
    for (;;) {
      ssize_t received = recv(Fd(socket), buffer, static_cast<size_t>(size), 0);
      if (received >= 0) return static_cast<int32_t>(received);
      if (WouldBlock() && Wait(socket, POLLIN, -1) == WaitResult::kReady) continue;
      if (errno != EINTR) {
        *error = LastErrorCode();
        return -1;
      }
    }
  }

  // Blocks without a time limit, as Windows' send does, on a non-blocking
  // socket too.
  int32_t Send(SocketHandle socket, const void* buffer, int32_t size, int32_t* error) override {
    for (;;) {
      ssize_t sent = send(Fd(socket), buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<int32_t>(sent);
      if (WouldBlock() && Wait(socket, POLLOUT, -1) == WaitResult::kReady) continue;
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
    SocketHandle listener = NewSocket(address.family, 0, error);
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
  static bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

  // How a connect ended whose socket also reported an error or a hang-up,
  // read from the connection's state first and from SO_ERROR last: that also
  // reports a reset that came after the connection was made (a server that
  // answers and resets at once), and the connection would be lost with its
  // answer unread. Made: the socket has a peer, or has bytes to read that
  // the peer sent before it reset; what came after is left for the reads.
  static int32_t EndOfTroubledConnect(SocketHandle socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int unread = 0;
    if (getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0 ||
        (ioctl(Fd(socket), FIONREAD, &unread) == 0 && unread > 0)) {
      return 0;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return LastErrorCode();
    return error != 0 ? WinsockCodeOfErrno(error) : kWsaEnotconn;
  }

  const int32_t connect_give_up_ms_;
};

}  // namespace

SocketStack& SystemSocketStack() {
  static auto* stack =
      new LinuxSocketStack(kConnectGiveUpMs);  // never destroyed: used until the last exit handler
  return *stack;
}

std::unique_ptr<SocketStack> NewSystemSocketStack(const std::string& /*library_name*/) {
  return std::make_unique<LinuxSocketStack>(kConnectGiveUpMs);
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

std::unique_ptr<SocketStack> NewLinuxSocketStack(int32_t connect_give_up_ms) {
  return std::make_unique<LinuxSocketStack>(connect_give_up_ms);
}

}  // namespace quorvane
