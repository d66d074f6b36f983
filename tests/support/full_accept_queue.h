// A listener that answers no connection attempt, the way a server behind a
// firewall that drops them looks to a client: its accept queue (room for one
// connection) is taken by a connection of its own that is never accepted, so
// Linux drops every further SYN (with tcp_abort_on_overflow 0, the default)
// and the client hears nothing at all. Linux only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane::testing {

class FullAcceptQueue {
 public:
  // Listens on `address`:`port` (0 = a free port; an IPv4 or IPv6 literal)
  // and fills the queue. With
  // `close_after_ms` > 0 the listener closes by itself after that long, so a
  // client that never gives up on its own is refused by the next SYN it sends
  // instead of hanging a test for minutes.
  // Notes: raises std::runtime_error when the address cannot be bound or the
  // queue does not fill within 2 s.
  FullAcceptQueue(const std::string& address, uint16_t port, int close_after_ms = 0);
  FullAcceptQueue(const FullAcceptQueue&) = delete;
  FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;
  ~FullAcceptQueue();

  uint16_t Port() const { return port_; }
  // True while the kernel reports the accept queue as full.
  bool Full() const;

  // Makes room in the queue for one connection: the next SYN that comes
  // (a held client's next try, about 1 s after its first) is answered.
  // Notes: raises std::runtime_error when the filling connection cannot be
  // taken off the queue.
  void Admit();
  // Waits at most `timeout_ms` for the connection Admit() let in and
  // accepts it; the caller closes it. -1 when none came.
  int AcceptAdmitted(int timeout_ms);
  // Closes the listener now: the next SYN that comes is refused.
  void Refuse();

 private:
  void CloseListener();

  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex lock_;  // guards listener_ against the closing thread
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread closer_;
};

}  // namespace quorvane::testing
