// The socket stack on Windows: ws2_32.dll loaded on demand with LoadLibraryA,
// its entry points found with GetProcAddress, started with WSAStartup 2.2.
// Winsock already numbers its errors the way the layers above expect.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netbase/socket_errors.h"
#include "platform/socket_records.h"
#include "platform/socket_stack.h"
#include "platform/win32/windows_api.h"

namespace quorvane {
namespace {

// The system's text for `code`, without the line break it ends with; empty
// when the system has none (wine lacks some). IGNORE_INSERTS: a text with
// inserts and no arguments would otherwise be read through a null pointer.
std::string SystemText(DWORD code) {
  char buffer[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length < sizeof buffer ? length : 0);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

// The entry points, with the types of their declarations.
struct Winsock {
  decltype(&::WSAStartup) WSAStartup = nullptr;
  decltype(&::WSACleanup) WSACleanup = nullptr;
  decltype(&::WSAGetLastError) WSAGetLastError = nullptr;
  decltype(&::WSAPoll) WSAPoll = nullptr;
  decltype(&::socket) socket = nullptr;
  decltype(&::bind) bind = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::listen) listen = nullptr;
  decltype(&::accept) accept = nullptr;
  decltype(&::recv) recv = nullptr;
  decltype(&::send) send = nullptr;
  decltype(&::shutdown) shutdown = nullptr;
  decltype(&::closesocket) closesocket = nullptr;
  decltype(&::getaddrinfo) getaddrinfo = nullptr;
  decltype(&::freeaddrinfo) freeaddrinfo = nullptr;
  decltype(&::getsockname) getsockname = nullptr;
  decltype(&::getpeername) getpeername = nullptr;
  decltype(&::setsockopt) setsockopt = nullptr;
  decltype(&::getsockopt) getsockopt = nullptr;
  decltype(&::ioctlsocket) ioctlsocket = nullptr;
  decltype(&::select) select = nullptr;
};

int Domain(AddressFamily family) { return family == AddressFamily::kIpv6 ? AF_INET6 : AF_INET; }

// The system's form of `address`:`port`; its length, which says the family.
struct SystemAddress {
  sockaddr_storage storage{};
  int length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SystemAddress ToSystem(const IpAddress& address, uint16_t port) {
  SystemAddress result;
  result.length = socket_records::Fill<sockaddr_in, sockaddr_in6>(address, port, AF_INET, AF_INET6,
                                                                  &result.storage);
  return result;
}

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

using UniqueLibrary = UniqueHandle<HMODULE, &FreeLibrary>;

class Win32SocketStack final : public SocketStack {
 public:
  explicit Win32SocketStack(std::string library_name) : library_name_(std::move(library_name)) {}
  // A stack destroyed while started still cleans up before its library goes.
  ~Win32SocketStack() override {
    if (starts_ > 0) ws_.WSACleanup();
  }

  void Start() override {
    std::lock_guard guard(lock_);
    if (starts_ > 0) {
      ++starts_;
      return;
    }
    // Freed on every way out of here but success.
    UniqueLibrary owner(LoadLibraryA(library_name_.c_str()));
    HMODULE library = owner.get();
    if (library == nullptr) {
      DWORD code = GetLastError();
      RaiseLibraryLoadError(library_name_, code, SystemText(code));
    }
    Winsock found;
    bool complete =
        Find(library, "WSAStartup", &found.WSAStartup) &&
        Find(library, "WSACleanup", &found.WSACleanup) &&
        Find(library, "WSAGetLastError", &found.WSAGetLastError) &&
        Find(library, "WSAPoll", &found.WSAPoll) && Find(library, "socket", &found.socket) &&
        Find(library, "bind", &found.bind) && Find(library, "connect", &found.connect) &&
        Find(library, "listen", &found.listen) && Find(library, "accept", &found.accept) &&
        Find(library, "recv", &found.recv) && Find(library, "send", &found.send) &&
        Find(library, "shutdown", &found.shutdown) &&
        Find(library, "closesocket", &found.closesocket) &&
        Find(library, "getaddrinfo", &found.getaddrinfo) &&
        Find(library, "freeaddrinfo", &found.freeaddrinfo) &&
        Find(library, "getsockname", &found.getsockname) &&
        Find(library, "getpeername", &found.getpeername) &&
        Find(library, "setsockopt", &found.setsockopt) &&
        Find(library, "getsockopt", &found.getsockopt) &&
        Find(library, "ioctlsocket", &found.ioctlsocket) && Find(library, "select", &found.select);
    if (!complete) {
      DWORD code = GetLastError();
      RaiseLibraryLoadError(library_name_, code, SystemText(code));
    }
    WSADATA data;
    if (found.WSAStartup(MAKEWORD(2, 2), &data) != 0) RaiseStackInitializationFailed();
    library_ = std::move(owner);
    ws_ = found;
    starts_ = 1;
  }

  void Stop() override {
    std::lock_guard guard(lock_);
    if (starts_ == 0 || --starts_ > 0) return;
    ws_.WSACleanup();  // before the library goes
    library_.reset();
    ws_ = Winsock{};
  }

  SocketHandle Socket(AddressFamily family, int32_t* error) override {
    SOCKET socket = ws_.socket(Domain(family), SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
      *error = ws_.WSAGetLastError();
      return kInvalidSocketHandle;
    }
    *error = 0;
    return static_cast<SocketHandle>(socket);
  }

  int32_t Bind(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    const SystemAddress local = ToSystem(address, port);
    return Result(ws_.bind(Native(socket), local.get(), local.length));
  }

  // getaddrinfo reports its failures with Winsock's own codes
  // (kWsaHostNotFound, kWsaTryAgain, ...), which pass on as they are.
  int32_t Resolve(const std::string& host, std::vector<IpAddress>* addresses) override {
    const auto hints = socket_records::StreamHints<addrinfo>(AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP);
    addrinfo* answer = nullptr;
    if (int result = ws_.getaddrinfo(host.c_str(), nullptr, &hints, &answer); result != 0) {
      return result;
    }
    std::unique_ptr<addrinfo, decltype(ws_.freeaddrinfo)> owned(answer, ws_.freeaddrinfo);
    *addresses = socket_records::AddressesOf<sockaddr_in, sockaddr_in6>(answer, AF_INET, AF_INET6);
    // An answer without an address must never read as success.
    return addresses->empty() ? kWsaNoData : 0;
  }

  // Windows' own connect limit would end an attempt too, with the same
  // kWsaEtimedout, but the net layer's limit comes first.
  int32_t StartConnect(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    if (int32_t error = SetBlocking(socket, false); error != 0) return error;
    const SystemAddress remote = ToSystem(address, port);
    if (ws_.connect(Native(socket), remote.get(), remote.length) == 0) {
      return SetBlocking(socket, true);
    }
    return ws_.WSAGetLastError();  // kWsaEwouldblock while it goes on
  }

  // select(), not WSAPoll: WSAPoll before Windows 10 2004 never reports a
  // connect that failed. Windows' fd_set is a counted array, not a bit set:
  // FD_SETSIZE (windows_api.h) bounds the count of sockets, not their values.
  ConnectWait WaitConnectEnded(const std::vector<SocketHandle>& sockets,
                               int32_t timeout_ms) override {
    ConnectWait seen;
    if (sockets.size() > FD_SETSIZE) {
      seen.error = kWsaEinval;
      return seen;
    }
    fd_set connected{}, failed{};
    for (SocketHandle socket : sockets) {
      connected.fd_array[connected.fd_count++] = Native(socket);
      failed.fd_array[failed.fd_count++] = Native(socket);
    }
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready = ws_.select(0, nullptr, &connected, &failed, &limit);
    if (ready == SOCKET_ERROR) {
      seen.error = ws_.WSAGetLastError();
      return seen;
    }
    for (size_t i = 0; ready > 0 && i < sockets.size(); ++i) {
      if (InSet(connected, sockets[i]) || InSet(failed, sockets[i])) {
        seen.ended = i;
        seen.result = ConnectResult(sockets[i]);
        break;
      }
    }
    return seen;
  }

  int32_t ConnectGiveUpMs() const override { return kConnectGiveUpMs; }
  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }

  WaitResult WaitReadable(SocketHandle socket, int32_t timeout_ms) override {
    return Wait(socket, POLLRDNORM, timeout_ms);
  }

  WaitResult WaitWritable(SocketHandle socket, int32_t timeout_ms) override {
    return Wait(socket, POLLWRNORM, timeout_ms);
  }

  int32_t Receive(SocketHandle socket, void* buffer, int32_t size, int32_t* error) override {
    int received = ws_.recv(Native(socket), static_cast<char*>(buffer), size, 0);
    if (received == SOCKET_ERROR) {
      *error = ws_.WSAGetLastError();
      return -1;
    }
    return received;
  }

  // Windows raises no signal for a closed peer: send fails with an error.
  int32_t Send(SocketHandle socket, const void* buffer, int32_t size, int32_t* error) override {
    int sent = ws_.send(Native(socket), static_cast<const char*>(buffer), size, 0);
    if (sent == SOCKET_ERROR) {
      *error = ws_.WSAGetLastError();
      return -1;
    }
    return sent;
  }

  int32_t ShutdownSend(SocketHandle socket) override {
    return Result(ws_.shutdown(Native(socket), SD_SEND));
  }

  void Close(SocketHandle socket) override { ws_.closesocket(Native(socket)); }

  // No SO_REUSEADDR here: on Windows it lets another socket take a port in use.
  // An IPv6 listener takes IPv6 alone: IPV6_V6ONLY is on by default here.
  SocketHandle Listen(const IpAddress& address, uint16_t port, int32_t* error) override {
    SocketHandle listener = Socket(address.family, error);
    if (listener == kInvalidSocketHandle) return listener;
    *error = Bind(listener, address, port);
    if (*error == 0) *error = Result(ws_.listen(Native(listener), SOMAXCONN));
    if (*error != 0) {
      Close(listener);
      return kInvalidSocketHandle;
    }
    return listener;
  }

  int32_t LocalPort(SocketHandle socket, uint16_t* port) override {
    sockaddr_storage local{};
    int length = sizeof local;
    if (ws_.getsockname(Native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return ws_.WSAGetLastError();
    }
    *port = socket_records::PortOf<sockaddr_in>(local);
    return 0;
  }

  SocketHandle Accept(SocketHandle listener, int32_t* error) override {
    SOCKET socket = ws_.accept(Native(listener), nullptr, nullptr);
    if (socket == INVALID_SOCKET) {
      *error = ws_.WSAGetLastError();
      return kInvalidSocketHandle;
    }
    *error = 0;
    return static_cast<SocketHandle>(socket);
  }

  int32_t SetResetOnClose(SocketHandle socket) override {
    linger abort_on_close{1, 0};
    return Result(ws_.setsockopt(Native(socket), SOL_SOCKET, SO_LINGER,
                                 reinterpret_cast<const char*>(&abort_on_close),
                                 sizeof abort_on_close));
  }

 private:
  template <typename Function>
  static bool Find(HMODULE library, const char* name, Function* target) {
    FARPROC entry = GetProcAddress(library, name);
    if (entry == nullptr) return false;
    static_assert(sizeof entry == sizeof *target);
    std::memcpy(target, &entry, sizeof entry);  // one function-pointer type to another
    return true;
  }

  int32_t Result(int status) { return status == 0 ? 0 : ws_.WSAGetLastError(); }

  // How an ended connect came out: 0 when the connection was made (the
  // socket then blocks again, for the reads), or the code of its failure.
  int32_t ConnectResult(SocketHandle socket) {
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (ws_.getpeername(Native(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      return SetBlocking(socket, true);
    }
    int error = 0;
    int size = sizeof error;
    if (ws_.getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                       &size) != 0) {
      return ws_.WSAGetLastError();
    }
    return error != 0 ? error : kWsaEnotconn;
  }

  int32_t SetBlocking(SocketHandle socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return Result(ws_.ioctlsocket(Native(socket), FIONBIO, &non_blocking));
  }

  static bool InSet(const fd_set& set, SocketHandle socket) {
    return std::find(set.fd_array, set.fd_array + set.fd_count, Native(socket)) !=
           set.fd_array + set.fd_count;
  }

  WaitResult Wait(SocketHandle socket, SHORT events, int32_t timeout_ms) {
    WSAPOLLFD entry{Native(socket), events, 0};
    int ready = ws_.WSAPoll(&entry, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (ready > 0) return WaitResult::kReady;
    if (ready == 0) return WaitResult::kTimedOut;
    return WaitResult::kFailed;
  }

  const std::string library_name_;
  std::mutex lock_;
  int starts_ = 0;
  UniqueLibrary library_;
  Winsock ws_;
};

}  // namespace

SocketStack& SystemSocketStack() {
  static auto* stack = new Win32SocketStack("ws2_32.dll");  // never destroyed: see Stop()
  return *stack;
}

std::unique_ptr<SocketStack> NewSystemSocketStack(const std::string& library_name) {
  return std::make_unique<Win32SocketStack>(library_name);
}

}  // namespace quorvane
