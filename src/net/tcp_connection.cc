#include "net/tcp_connection.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "netbase/exceptions.h"
#include "netbase/socket_errors.h"

namespace quorvane {

TIdTCPConnection::TIdTCPConnection(TComponent* owner) : TIdComponent(owner) {}

TIdTCPConnection::~TIdTCPConnection() { CloseConnection(); }

bool TIdTCPConnection::Connected() const { return io_handler_ && io_handler_->SocketOpen(); }

int32_t TIdTCPConnection::FillInputBuffer(bool raise_if_disconnected, int32_t wait_ms,
                                          bool raise_on_timeout) {
  if (!io_handler_) {
    if (raise_if_disconnected) throw EIdNotConnected("Not Connected");
    return 0;
  }
  if (closed_by_peer_ || !io_handler_->SocketOpen()) {
    if (raise_if_disconnected && input_buffer_.empty()) {
      throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    }
    return 0;
  }

  if (wait_ms == kWaitDefault) wait_ms = read_timeout_ == 0 ? kWaitInfinite : read_timeout_;
  if (!io_handler_->Readable(wait_ms < 0 ? -1 : wait_ms)) {
    if (raise_on_timeout) throw EIdReadTimeout("Read Timeout");
    return 0;
  }

  // A size below 1 would read as the peer's close; take at least one byte.
  // Left unfilled: the receive writes what arrives (4 bytes of an answer),
  // and 32 KiB of zeros would cost a pass over the memory and its pages.
  const int32_t size = std::max(recv_buffer_size_, 1);
  auto chunk = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
  int32_t error = 0;
  int32_t received = io_handler_->Recv(chunk.get(), size, &error);
  if (received > 0) {
    if (ascii_filter_) {
      for (int32_t i = 0; i < received; ++i) chunk[static_cast<size_t>(i)] &= 0x7F;
    }
    input_buffer_.append(chunk.get(), static_cast<size_t>(received));
    return received;
  }
  if (received == 0) {
    closed_by_peer_ = true;
    io_handler_->Close();
    if (raise_if_disconnected && input_buffer_.empty()) {
      throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    }
    return 0;
  }
  if (error == kWsaEconnaborted || error == kWsaEshutdown) {
    io_handler_->Close();
    if (!input_buffer_.empty()) return 0;
  }
  RaiseSocketError(error);
}

uint32_t TIdTCPConnection::TakeCardinal(bool convert) {
  while (input_buffer_.size() < 4) {
    // 0: the connection ended with fewer bytes buffered; no read can add more.
    if (FillInputBuffer(true, kWaitDefault, true) == 0) {
      throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    }
  }
  uint8_t bytes[4];
  std::copy_n(input_buffer_.begin(), 4, bytes);
  input_buffer_.erase(0, 4);
  if (convert) {
    // RFC 868 and every other network field: the first byte is the most significant.
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
  }
  uint32_t value = 0;
  std::copy_n(bytes, 4, reinterpret_cast<uint8_t*>(&value));
  return value;
}

void TIdTCPConnection::CloseConnection() noexcept {
  if (!io_handler_) return;
  io_handler_->Close();
  io_handler_.reset();
}

TIdIOHandlerSocket& TIdTCPConnection::AttachNewHandler() {
  io_handler_.reset();
  io_handler_ = std::make_unique<TIdIOHandlerSocket>(nullptr);  // owned through io_handler_
  input_buffer_.clear();
  closed_by_peer_ = false;
  return *io_handler_;
}

std::string TIdTCPConnection::TakeInputBuffer() { return std::exchange(input_buffer_, {}); }

}  // namespace quorvane
