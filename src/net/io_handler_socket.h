// The socket I/O handler: one TCP socket of one connection, from its creation
// in Open() to its close.
#pragma once

#include <cstdint>
#include <string>

#include "net/component.h"

namespace quorvane {

class TIdIOHandler : public TIdComponent {
 public:
  using TIdComponent::TIdComponent;
};

class TIdIOHandlerSocket final : public TIdIOHandler {
 public:
  explicit TIdIOHandlerSocket(TComponent* owner = nullptr);
  ~TIdIOHandlerSocket() override;  // closes the socket if it is still open

  // Creates a stream socket (IPv4, or the family of `bound_ip`), binds it to
  // `bound_ip`:`bound_port` (empty and 0: any local address, a port the
  // platform picks), resolves `host` (net/host_address.h) and connects to it
  // at `port`, blocking: to its one address on that socket (one of the
  // address's own family if that differs), or to the first of its several
  // addresses that answers, each attempt on a socket of its own family
  // (net/staggered_connect.h).
  // Notes: raises EIdInvalidSocket ("Cannot allocate socket.") when no socket
  // can be made for a single address and EIdSocketError for a failed bind,
  // lookup or connect (of several addresses: the most telling code). Every
  // socket is closed before any exception leaves.
  void Open(const std::string& host, uint16_t port, const std::string& bound_ip,
            uint16_t bound_port);

  bool SocketOpen() const { return socket_ != kInvalidSocketHandle; }
  // Waits at most `wait_ms` (negative: no limit) for data or the end of the
  // stream. A failure of the wait counts as not readable.
  bool Readable(int32_t wait_ms);
  // One receive: the count, 0 at the end of the stream, -1 with *error set.
  int32_t Recv(void* buffer, int32_t size, int32_t* error);
  // Shuts down the sending direction, then closes. No effect when closed.
  void Close();

 private:
  SocketHandle socket_ = kInvalidSocketHandle;
};

}  // namespace quorvane
