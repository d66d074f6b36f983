// The socket stack on Windows: ws2_32.dll loaded on demand with LoadLibraryA,
// its entry points found with GetProcAddress, started with WSAStartup 2.2.
// Winsock already numbers its errors the way the layers above expect.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "netbase/socket_errors.h"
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
  decltype(&::gethostbyname) gethostbyname = nullptr;
  decltype(&::getsockname) getsockname = nullptr;
  decltype(&::setsockopt) setsockopt = nullptr;
};

// Network byte order for the address fields; the library's htons is not
// worth an entry point.
uint16_t NetworkOrder16(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }
uint32_t NetworkOrder32(uint32_t value) {
  return value << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | value >> 24;
}

sockaddr_in SocketAddress(Ipv4Address address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = NetworkOrder32(address);
  result.sin_port = NetworkOrder16(port);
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
        Find(library, "gethostbyname", &found.gethostbyname) &&
        Find(library, "getsockname", &found.getsockname) &&
        Find(library, "setsockopt", &found.setsockopt);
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

  SocketHandle Socket(int32_t* error) override {
    SOCKET socket = ws_.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
      *error = ws_.WSAGetLastError();
      return kInvalidSocketHandle;
    }
    *error = 0;
    return static_cast<SocketHandle>(socket);
  }

  int32_t Bind(SocketHandle socket, Ipv4Address address, uint16_t port) override {
    sockaddr_in local = SocketAddress(address, port);
    return Result(
        ws_.bind(Native(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local));
  }

  int32_t Resolve(const std::string& host, Ipv4Address* address) override {
    const hostent* answer = ws_.gethostbyname(host.c_str());
    if (answer == nullptr) {
      // A lookup that failed must never read as success, whatever the last error says.
      const int32_t code = ws_.WSAGetLastError();
      return code != 0 ? code : kWsaNoRecovery;
    }
    if (answer->h_addrtype != AF_INET || answer->h_length != 4 ||
        answer->h_addr_list[0] == nullptr) {
      return kWsaNoData;
    }
    uint32_t network = 0;
    std::memcpy(&network, answer->h_addr_list[0], 4);
    *address = NetworkOrder32(network);
    return 0;
  }

  int32_t Connect(SocketHandle socket, Ipv4Address address, uint16_t port) override {
    sockaddr_in remote = SocketAddress(address, port);
    return Result(
        ws_.connect(Native(socket), reinterpret_cast<const sockaddr*>(&remote), sizeof remote));
  }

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
  SocketHandle Listen(Ipv4Address address, uint16_t port, int32_t* error) override {
    SocketHandle listener = Socket(error);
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
    sockaddr_in local{};
    int length = sizeof local;
    if (ws_.getsockname(Native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return ws_.WSAGetLastError();
    }
    *port = NetworkOrder16(local.sin_port);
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
