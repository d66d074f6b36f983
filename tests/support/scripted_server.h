// A scripted RFC 868 server on loopback for the tests and the end-to-end tool.
//
// It listens on a given IPv4 or IPv6 address and port (0 = a free port), plays one
// script per accepted connection (the i-th connection gets the i-th script,
// the last one repeating), counts the connections it accepted and records what
// happened on each. It serves one connection at a time on its own thread,
// every wait is bounded, and it stops in its destructor or when its lifetime
// runs out, whichever comes first.
//
// Script text: steps separated by ';' (see scripted_server_main.cc for the
// full list): hex:E93C7F00, text:abc, time, time+3600, time-5, wait:MS,
// silence:MS, stream:MS, close, reset. A script that ends without close or
// reset ends with close.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket_stack.h"

namespace quorvane::testing {

struct ScriptStep {
  enum class Kind {
    kSend,      // `bytes`
    kSendTime,  // RFC 868 count of now, rounded to the nearest second, plus `value` s
    kWait,      // pause `value` ms
    kSilence,   // send nothing for up to `value` ms; ends early when the peer closes
    kStream,    // send without pause for up to `value` ms or until the peer goes
    kClose,     // orderly close (FIN)
    kReset,     // abortive close (RST, SO_LINGER 0)
  };
  Kind kind = Kind::kClose;
  std::string bytes;
  int64_t value = 0;
};
using Script = std::vector<ScriptStep>;

// Raises std::invalid_argument naming the step it cannot read.
Script ParseScript(std::string_view text);

// Seconds from the RFC 868 epoch (1900-01-01) to the Unix one (1970-01-01).
inline constexpr int64_t kRfc868ToUnixSeconds = 2'208'988'800;

// The RFC 868 count for now (this machine's clock), rounded to the nearest
// second, plus `offset_seconds`; wraps modulo 2^32 as the protocol's count does.
uint32_t Rfc868Now(int64_t offset_seconds = 0);

struct ScriptedServerOptions {
  int max_lifetime_ms = 30'000;
  // Called on the server's thread after each accept, with the count so far.
  std::function<void(int accepted)> on_accept;
  // Called on the server's thread just before each step that sends bytes,
  // with the connection's number (1 for the first accepted).
  std::function<void(int connection)> on_send;
};

class ScriptedServer {
 public:
  // Listens before it returns, so a client may connect at once.
  // Notes: raises std::runtime_error when the address cannot be bound.
  ScriptedServer(const std::string& address, uint16_t port, std::vector<Script> scripts,
                 ScriptedServerOptions options = {});
  // The same with script texts.
  ScriptedServer(const std::string& address, uint16_t port, const std::vector<std::string>& scripts,
                 ScriptedServerOptions options = {});
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer();

  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  // Waits at most `timeout_ms` until `count` connections have run to the end
  // of their scripts; true when they have.
  bool WaitServed(int count, int timeout_ms);
  // False once the lifetime has run out or Stop() was called.
  bool Running() const { return !finished_.load(); }
  // One list per accepted connection, in order: "accepted", "sent N",
  // "waited N", "peer closed", "silence over", "streamed N", "send failed E",
  // "receive failed E", "closed", "reset".
  std::vector<std::vector<std::string>> Events() const;
  void Stop();

 private:
  void Serve();
  void Play(SocketHandle connection, const Script& script, size_t index);
  void Record(size_t index, std::string event);
  bool StopNow() const;
  int32_t SliceMs(int32_t wanted) const;

  SocketStack& stack_;
  std::string address_;
  uint16_t port_ = 0;
  std::vector<Script> scripts_;
  ScriptedServerOptions options_;
  SocketHandle listener_ = kInvalidSocketHandle;
  std::chrono::steady_clock::time_point end_of_life_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex lock_;
  std::condition_variable served_changed_;
  int served_ = 0;
  std::vector<std::vector<std::string>> events_;
  std::thread thread_;
};

// Whether a reset from the scripted server reaches this build's client as a
// failed receive (10054). True without asking on every build but the one run
// under wine, whose Winsock delivers a reset as an orderly close; there it
// tries once on loopback.
bool ResetsReachTheClient();

// A port on an IP address that refuses connections for as long as this
// lives: a socket bound to it that never listens.
class RefusingPort {
 public:
  // `port` 0 takes a free one.
  explicit RefusingPort(const std::string& address = "127.0.0.1", uint16_t port = 0);
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();
  uint16_t Port() const { return port_; }

 private:
  SocketStack& stack_;
  SocketHandle socket_ = kInvalidSocketHandle;
  uint16_t port_ = 0;
};

// Runs `make`, which builds endpoints on one port number shared across
// loopback addresses (a free one of the first), until it builds them all:
// the number free on one address may be taken on another by some other test
// running beside this one, which makes a later endpoint's bind throw
// std::runtime_error. `make` starts from nothing each time; at most 16 tries,
// then the last failure propagates.
inline void OnOneSharedPort(const std::function<void()>& make) {
  constexpr int kTries = 16;
  for (int attempt = 1;; ++attempt) {
    try {
      make();
      return;
    } catch (const std::runtime_error&) {
      if (attempt == kTries) throw;
    }
  }
}

}  // namespace quorvane::testing
