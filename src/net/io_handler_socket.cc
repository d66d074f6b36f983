#include "net/io_handler_socket.h"

#include "net/host_address.h"
#include "netbase/exceptions.h"
#include "netbase/socket_errors.h"

namespace quorvane {

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* owner) : TIdIOHandler(owner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() { Close(); }

void TIdIOHandlerSocket::Open(const std::string& host, uint16_t port, const std::string& bound_ip,
                              uint16_t bound_port) {
  Close();
  int32_t error = 0;
  socket_ = Stack().Socket(&error);
  if (socket_ == kInvalidSocketHandle) throw EIdInvalidSocket("Cannot allocate socket.");
  try {
    Ipv4Address local = bound_ip.empty() ? kAnyAddress : ResolveHost(Stack(), bound_ip);
    if (error = Stack().Bind(socket_, local, bound_port); error != 0) RaiseSocketError(error);
    Ipv4Address remote = ResolveHost(Stack(), host);
    if (error = Stack().Connect(socket_, remote, port); error != 0) RaiseSocketError(error);
  } catch (...) {
    Stack().Close(socket_);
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
