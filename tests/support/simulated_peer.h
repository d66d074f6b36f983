// A simulated RFC 868 peer: a socket stack with no real sockets whose
// connections play scripts of timed events, and a clock platform whose
// performance counter is the simulation's time, which moves only while the
// client waits for data. The connection fuzzer runs the client over it, and
// so do the exchange tables (support/exchange_peer.h), where waits of
// seconds take no time at all. A broken contract of the socket calls (a
// receive that would block, a wait without a limit on a silent peer, a send)
// ends the process with the broken property on standard error.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock_platform.h"
#include "platform/socket_stack.h"
#include "support/forwarding_platform.h"

namespace quorvane::testing {

[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "connection property broken: %s\n", what);
  std::abort();
}

struct PeerEvent {
  enum class Kind { kData, kClose, kReset };
  Kind kind = Kind::kData;
  uint64_t delay_ms = 0;  // after the previous event, or after the connect
  std::string bytes;      // kData
  int32_t error = 0;      // kReset: the code the client's receive reports
};

// The events of one connection. After the last one the peer stays silent,
// unless the last one was a close or a reset.
using PeerScript = std::vector<PeerEvent>;

// Where one connection has got to in its script. The simulated stack and the
// reference model of the client read the script through the same cursor.
class ScriptCursor {
 public:
  explicit ScriptCursor(const PeerScript& script) : script_(&script) {
    uint64_t at = 0;
    for (const PeerEvent& event : script) arrivals_.push_back(at += event.delay_ms);
  }

  bool Silent() const { return index_ >= script_->size(); }
  // When the next event reaches the client, in ms after the connect.
  uint64_t NextArrival() const { return arrivals_[index_]; }
  const PeerEvent& Next() const { return (*script_)[index_]; }

  // One receive at `now` (ms after the connect) of at most `size` bytes: the
  // data of every data event that has arrived by then, in order, as TCP would
  // have queued it.
  std::string TakeData(uint64_t now, size_t size) {
    std::string taken;
    while (!Silent() && Next().kind == PeerEvent::Kind::kData && NextArrival() <= now &&
           taken.size() < size) {
      const std::string& bytes = Next().bytes;
      size_t n = std::min(size - taken.size(), bytes.size() - offset_);
      taken.append(bytes, offset_, n);
      offset_ += n;
      if (offset_ == bytes.size()) {
        ++index_;
        offset_ = 0;
      }
    }
    return taken;
  }

 private:
  const PeerScript* script_;
  std::vector<uint64_t> arrivals_;
  size_t index_ = 0;
  size_t offset_ = 0;  // bytes of the current data event already taken
};

// The simulation's time, in ms.
struct SimulatedTime {
  uint64_t now_ms = 0;
};

// Ticks from the simulated time: a nanosecond performance counter, as on
// Linux, that reads `base` ms at time 0 (so a run can begin just below the
// 2^32 ms wrap). Each reading lies half a millisecond into its millisecond:
// the conversion to ms divides in floating point and truncates, and a reading
// exactly on a boundary could land one below it. Every other call goes to
// `inner` (a recording fake).
class SimulatedClockPlatform : public ForwardingClockPlatform {
 public:
  static constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

  SimulatedClockPlatform(const SimulatedTime& time, uint32_t base, ClockPlatform& inner)
      : ForwardingClockPlatform(inner), time_(time), base_(base) {}
  bool QueryPerformanceFrequency(int64_t* value) override {
    *value = 1'000 * kNanosecondsPerMillisecond;
    return true;
  }
  bool QueryPerformanceCounter(int64_t* value) override {
    *value = static_cast<int64_t>(base_ + time_.now_ms) * kNanosecondsPerMillisecond +
             kNanosecondsPerMillisecond / 2;
    return true;
  }
  uint32_t TicksAt(uint64_t now_ms) const {
    return static_cast<uint32_t>(base_ + now_ms);  // low 32 bits: wraps at 2^32 ms
  }

 private:
  const SimulatedTime& time_;
  uint64_t base_;
};

// Client calls only; every socket is a number, one connection at a time.
// Connection i plays script i, the last script every connection after it.
// `address` answers a connect at once; an address in `dropping` never
// answers (a firewall that drops the attempts, or a full accept queue), so
// only the client's own limits end the attempt, at the simulation's time;
// one in `refusing` refuses at once.
class SimulatedSocketStack : public SocketStack {
 public:
  SimulatedSocketStack(SimulatedTime& time, std::vector<PeerScript> scripts)
      : time_(time), scripts_(NotEmpty(std::move(scripts))), cursor_(scripts_.back()) {}

  // Plays these from the next connection on, counting from the first again.
  void Play(std::vector<PeerScript> scripts) {
    if (connected_ != kInvalidSocketHandle) Broken("new scripts while a connection is open");
    scripts_ = NotEmpty(std::move(scripts));
    cursor_ = ScriptCursor(scripts_.back());
    accepted = 0;
  }

  // Scripted behaviour.
  IpAddress address = kLoopbackAddress;  // the one address that answers, on port 37
  int32_t socket_error = 0;              // Socket() fails with it when set
  int32_t connect_error = 0;             // a connect to `address` fails with it when set
  std::vector<IpAddress> dropping, refusing;

  // What happened.
  int open_sockets = 0;
  int accepted = 0;  // connects that succeeded, since the scripts were given
  int receives = 0;  // on the current connection
  int starts = 0;

  void Start() override { ++starts; }
  void Stop() override { --starts; }

  SocketHandle Socket(AddressFamily, int32_t* error) override {
    if (socket_error != 0) {
      *error = socket_error;
      return kInvalidSocketHandle;
    }
    ++open_sockets;
    open_.push_back(true);
    return open_.size() - 1;
  }
  int32_t Bind(SocketHandle socket, const IpAddress&, uint16_t) override {
    CheckOpen(socket);
    return 0;
  }
  int32_t Resolve(const std::string&, std::vector<IpAddress>*) override {
    Broken("an address literal went to the resolver");
  }
  int32_t StartConnect(SocketHandle socket, const IpAddress& to, uint16_t port) override {
    CheckOpen(socket);
    if (port != 37) Broken("connected to the wrong port");
    if (std::find(dropping.begin(), dropping.end(), to) != dropping.end()) {
      pending_.push_back(socket);
      return kWsaEwouldblock;
    }
    if (std::find(refusing.begin(), refusing.end(), to) != refusing.end()) return kWsaEconnrefused;
    if (to != address) Broken("connected to the wrong address");
    if (connect_error != 0) return connect_error;
    connected_ = socket;
    cursor_ = ScriptCursor(scripts_[std::min<size_t>(accepted, scripts_.size() - 1)]);
    ++accepted;
    connected_at_ = time_.now_ms;
    receives = 0;
    return 0;
  }
  // Only dropped attempts are ever waited for: none of them ends.
  ConnectWait WaitConnectEnded(const std::vector<SocketHandle>& sockets,
                               int32_t timeout_ms) override {
    if (timeout_ms < 0) Broken("a connect waited for without a limit");
    for (SocketHandle socket : sockets) {
      CheckOpen(socket);
      if (std::find(pending_.begin(), pending_.end(), socket) == pending_.end()) {
        Broken("a wait for a connect that was not going on");
      }
    }
    time_.now_ms += static_cast<uint64_t>(timeout_ms);
    return {};
  }
  int32_t ConnectGiveUpMs() const override { return kConnectGiveUpMs; }
  SteadyTime SteadyNow() override {
    return SteadyTime(std::chrono::milliseconds(static_cast<int64_t>(time_.now_ms)));
  }
  WaitResult WaitReadable(SocketHandle socket, int32_t timeout_ms) override {
    CheckConnected(socket);
    if (cursor_.Silent()) {
      if (timeout_ms < 0) Broken("an unbounded wait on a silent peer");
      time_.now_ms += static_cast<uint64_t>(timeout_ms);
      return WaitResult::kTimedOut;
    }
    uint64_t arrival = connected_at_ + cursor_.NextArrival();
    if (arrival <= time_.now_ms) return WaitResult::kReady;
    if (timeout_ms >= 0 && arrival - time_.now_ms > static_cast<uint64_t>(timeout_ms)) {
      time_.now_ms += static_cast<uint64_t>(timeout_ms);
      return WaitResult::kTimedOut;
    }
    time_.now_ms = arrival;
    return WaitResult::kReady;
  }
  int32_t Receive(SocketHandle socket, void* buffer, int32_t size, int32_t* error) override {
    CheckConnected(socket);
    ++receives;
    if (size <= 0) Broken("a receive of no bytes");
    if (cursor_.Silent() || connected_at_ + cursor_.NextArrival() > time_.now_ms) {
      Broken("a receive that would block: nothing had arrived");
    }
    switch (cursor_.Next().kind) {
      case PeerEvent::Kind::kData: {
        std::string taken =
            cursor_.TakeData(time_.now_ms - connected_at_, static_cast<size_t>(size));
        std::copy(taken.begin(), taken.end(), static_cast<char*>(buffer));
        return static_cast<int32_t>(taken.size());
      }
      case PeerEvent::Kind::kClose:
        return 0;
      case PeerEvent::Kind::kReset:
        *error = cursor_.Next().error;
        return -1;
    }
    Broken("unknown event");
  }
  int32_t ShutdownSend(SocketHandle socket) override {
    CheckOpen(socket);
    return 0;
  }
  void Close(SocketHandle socket) override {
    CheckOpen(socket);
    open_[socket] = false;
    --open_sockets;
    std::erase(pending_, socket);
    if (socket == connected_) connected_ = kInvalidSocketHandle;
  }

  WaitResult WaitWritable(SocketHandle, int32_t) override { Broken("the client waited to send"); }
  int32_t Send(SocketHandle, const void*, int32_t, int32_t*) override {
    Broken("the client sent a byte");
  }
  SocketHandle Listen(const IpAddress&, uint16_t, int32_t*) override {
    Broken("a client listened");
  }
  int32_t LocalPort(SocketHandle, uint16_t*) override { Broken("a client asked its port"); }
  SocketHandle Accept(SocketHandle, int32_t*) override { Broken("a client accepted"); }
  int32_t SetResetOnClose(SocketHandle) override { Broken("a client asked for a reset"); }

 private:
  static std::vector<PeerScript> NotEmpty(std::vector<PeerScript> scripts) {
    if (scripts.empty()) Broken("a peer without a script");
    return scripts;
  }
  void CheckOpen(SocketHandle socket) const {
    if (socket >= open_.size() || !open_[socket]) Broken("a call on a socket that is not open");
  }
  void CheckConnected(SocketHandle socket) const {
    CheckOpen(socket);
    if (socket != connected_) Broken("a read on a socket that is not connected");
  }

  SimulatedTime& time_;
  std::vector<PeerScript> scripts_;  // never empty
  ScriptCursor cursor_;
  std::vector<bool> open_;
  std::vector<SocketHandle> pending_;  // dropped attempts, still open
  SocketHandle connected_ = kInvalidSocketHandle;
  uint64_t connected_at_ = 0;
};

}  // namespace quorvane::testing
