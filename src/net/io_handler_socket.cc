#include "net/io_handler_socket.h"

#include <optional>
#include <utility>
#include <vector>

#include "net/host_address.h"
#include "net/staggered_connect.h"
#include "netbase/exceptions.h"
#include "netbase/socket_errors.h"

namespace quorvane {

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* owner) : TIdIOHandler(owner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() { Close(); }

void TIdIOHandlerSocket::Open(const std::string& host, uint16_t port, const std::string& bound_ip,
                              uint16_t bound_port) {
  Close();
  // The bound address, if any, gives the first socket its family; IPv4
  // otherwise. That socket is made and bound before the lookup, as it always
  // was, so a name with one IPv4 address makes the same system calls in the
  // same order as before IPv6 came.
  LocalEnd local{std::nullopt, bound_port};
  AddressFamily family = AddressFamily::kIpv4;
  if (!bound_ip.empty()) {
    local.bound = ResolveHost(Stack(), bound_ip).front();
    family = local.bound->family;
  }
  int32_t error = 0;
  socket_ = Stack().Socket(family, &error);
  if (socket_ == kInvalidSocketHandle) throw EIdInvalidSocket("Cannot allocate socket.");
  try {
    if (error = BindLocalEnd(Stack(), socket_, family, local); error != 0) RaiseSocketError(error);
    const std::vector<IpAddress> remote = ResolveHost(Stack(), host);
    if (remote.size() == 1 && remote.front().family != family) {
      // An IPv6 address alone (or IPv4 with an IPv6 bound address).
      Stack().Close(std::exchange(socket_, kInvalidSocketHandle));
      family = remote.front().family;
      socket_ = Stack().Socket(family, &error);
      if (socket_ == kInvalidSocketHandle) throw EIdInvalidSocket("Cannot allocate socket.");
      if (error = BindLocalEnd(Stack(), socket_, family, local); error != 0)
        RaiseSocketError(error);
    }
    socket_ = ConnectFirstAnswering(Stack(), std::exchange(socket_, kInvalidSocketHandle), family,
                                    remote, port, local);
  } catch (...) {
    if (socket_ != kInvalidSocketHandle) Stack().Close(socket_);
    socket_ = kInvalidSocketHandle;
    throw;
  }
}

bool TIdIOHandlerSocket::Readable(int32_t wait_ms) {
  return SocketOpen() && Stack().WaitReadable(socket_, wait_ms) == WaitResult::kReady;
}

int32_t TIdIOHandlerSocket::Recv(void* buffer, int32_t size, int32_t* error) {
  if (!SocketOpen()) {
    *error = kWsaEnotconn;
    return -1;
  }
  return Stack().Receive(socket_, buffer, size, error);
}

void TIdIOHandlerSocket::Close() {
  if (!SocketOpen()) return;
  Stack().ShutdownSend(socket_);  // fails harmlessly when the peer has gone
  Stack().Close(socket_);
  socket_ = kInvalidSocketHandle;
}

}  // namespace quorvane
