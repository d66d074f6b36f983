#include "support/full_accept_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace quorvane::testing {
namespace {

// An IPv4 address, or an IPv6 one (with a colon), and its port; the length
// of the record.
socklen_t LoopbackAddress(const std::string& address, uint16_t port, sockaddr_storage* result) {
  *result = {};
  if (address.find(':') != std::string::npos) {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(result);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1) return sizeof *ipv6;
  } else {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(result);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1) return sizeof *ipv4;
  }
  throw std::runtime_error("not an IP address: " + address);
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

FullAcceptQueue::FullAcceptQueue(const std::string& address, uint16_t port, int close_after_ms) {
  sockaddr_storage local_record;
  const socklen_t size = LoopbackAddress(address, port, &local_record);
  const auto* local = reinterpret_cast<sockaddr*>(&local_record);
  listener_ = socket(local->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Fail("socket");
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = size;
  // Backlog 0: Linux keeps room for exactly one connection that is not accepted yet.
  if (bind(listener_, local, size) != 0 || listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&local_record), &length) != 0) {
    int error = errno;
    close(listener_);
    errno = error;
    Fail("listen on " + address);
  }
  // The port sits at the same place in both families' records.
  port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&local_record)->sin_port);
  filler_ = socket(local->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler_ < 0 || connect(filler_, local, size) != 0) {
    int error = errno;
    if (filler_ >= 0) close(filler_);
    close(listener_);
    errno = error;
    Fail("the connection that fills the queue");
  }
  // The handshake's last ACK reaches the listener a moment after connect() returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!Full()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      close(filler_);
      close(listener_);
      throw std::runtime_error("the accept queue of " + address + " did not fill");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (close_after_ms > 0) {
    closer_ = std::thread([this, close_after_ms] {
      std::unique_lock guard(lock_);
      if (!stop_.wait_for(guard, std::chrono::milliseconds(close_after_ms),
                          [this] { return stopping_; })) {
        CloseListener();
      }
    });
  }
}

FullAcceptQueue::~FullAcceptQueue() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (closer_.joinable()) closer_.join();
  CloseListener();  // the closing thread has ended: no lock needed
  close(filler_);
}

bool FullAcceptQueue::Full() const {
  // For a listening socket Linux reports the accept queue's length in
  // tcpi_unacked and its room (the backlog) in tcpi_sacked; it drops SYNs
  // once the length is past the room.
  std::lock_guard guard(lock_);
  tcp_info info{};
  socklen_t length = sizeof info;
  if (listener_ < 0 || getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return false;
  }
  return info.tcpi_state == TCP_LISTEN && info.tcpi_unacked > info.tcpi_sacked;
}

void FullAcceptQueue::Admit() {
  std::lock_guard guard(lock_);
  const int filled = listener_ < 0 ? -1 : accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (filled < 0) Fail("taking the filling connection off the queue");
  close(filled);
}

int FullAcceptQueue::AcceptAdmitted(int timeout_ms) {
  std::lock_guard guard(lock_);
  pollfd waiting{listener_, POLLIN, 0};
  if (listener_ < 0 || poll(&waiting, 1, timeout_ms) != 1) return -1;
  return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

void FullAcceptQueue::Refuse() {
  std::lock_guard guard(lock_);
  CloseListener();
}

void FullAcceptQueue::CloseListener() {
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

}  // namespace quorvane::testing
