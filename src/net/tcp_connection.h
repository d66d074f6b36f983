// A TCP connection of the network pack: its input buffer, the closed-by-peer
// flag, and the reads and the close the time client and the probe rely on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/component.h"
#include "net/io_handler_socket.h"

namespace quorvane {

// Waits of FillInputBuffer, in milliseconds; 0 and above are a limit.
inline constexpr int32_t kWaitDefault = -1;   // take ReadTimeout (where 0 = no limit)
inline constexpr int32_t kWaitInfinite = -2;  // no limit

class TIdTCPConnection : public TIdComponent {
 public:
  explicit TIdTCPConnection(TComponent* owner);
  ~TIdTCPConnection() override;

  // Published properties, with their declared defaults.
  int32_t ReadTimeout() const { return read_timeout_; }  // ms, default 0 = no limit
  void SetReadTimeout(int32_t milliseconds) { read_timeout_ = milliseconds; }
  int32_t RecvBufferSize() const { return recv_buffer_size_; }  // bytes, default 32768
  void SetRecvBufferSize(int32_t bytes) { recv_buffer_size_ = bytes; }
  // Clears the top bit of every received byte when on; default off.
  bool ASCIIFilter() const { return ascii_filter_; }
  void SetASCIIFilter(bool on) { ascii_filter_ = on; }
  // The handler of the current exchange; nullptr between exchanges.
  TIdIOHandler* IOHandler() const { return io_handler_.get(); }

  // A handler is attached and its socket is open.
  bool Connected() const;
  // The closed-by-peer flag: a receive returned no bytes.
  bool ClosedGracefully() const { return closed_by_peer_; }
  // The bytes received and not yet taken, one character per byte.
  const std::string& InputBuffer() const { return input_buffer_; }
  int64_t InputBufferSize() const { return static_cast<int64_t>(input_buffer_.size()); }

  // Waits for data for at most `wait_ms` (kWaitDefault, kWaitInfinite or a
  // count of ms; other negative values wait without a limit), then receives
  // once, at most RecvBufferSize bytes. Returns the count appended (>= 1), or 0
  // when the peer closed or the connection had ended and nothing was raised.
  // Notes: raises EIdReadTimeout ("Read Timeout") when nothing arrives in time
  // and `raise_on_timeout` is set (else returns 0); EIdConnClosedGracefully
  // when the connection ends with an empty buffer and
  // `raise_if_disconnected` is set; EIdNotConnected when no exchange is open
  // and `raise_if_disconnected` is set; EIdSocketError when the receive fails,
  // except that an aborted or shut-down connection with bytes buffered closes
  // the socket and returns 0.
  int32_t FillInputBuffer(bool raise_if_disconnected, int32_t wait_ms, bool raise_on_timeout);
  // Takes the first 4 unread bytes, the first one most significant when
  // `convert` is set (network byte order), in host order otherwise.
  // Notes: with fewer buffered, reads more first, waiting as ReadTimeout says;
  // raises EIdConnClosedGracefully when the connection ends before 4 arrive.
  uint32_t TakeCardinal(bool convert);
  // Closes the socket (sending direction first) and frees the handler. Keeps
  // the input buffer. No effect when nothing is attached; raises nothing.
  void CloseConnection() noexcept;

 protected:
  // Frees any handler left from a failed open, attaches a new one, and empties
  // the input buffer and the closed-by-peer flag.
  TIdIOHandlerSocket& AttachNewHandler();
  // Moves the whole input buffer out.
  std::string TakeInputBuffer();

 private:
  std::unique_ptr<TIdIOHandlerSocket> io_handler_;
  std::string input_buffer_;
  bool closed_by_peer_ = false;
  int32_t read_timeout_ = 0;
  int32_t recv_buffer_size_ = 32768;
  bool ascii_filter_ = false;
};

// Runs CloseConnection() on every way out of a scope.
class ConnectionCloser {
 public:
  explicit ConnectionCloser(TIdTCPConnection& connection) : connection_(connection) {}
  ConnectionCloser(const ConnectionCloser&) = delete;
  ConnectionCloser& operator=(const ConnectionCloser&) = delete;
  ~ConnectionCloser() { connection_.CloseConnection(); }

 private:
  TIdTCPConnection& connection_;
};

}  // namespace quorvane
