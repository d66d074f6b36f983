#include "support/exchange_peer.h"

#include <chrono>
#include <stdexcept>

#include "support/scripted_server.h"
#include "support/simulated_peer.h"

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

class LoopbackPeer final : public ExchangePeer {
 public:
  explicit LoopbackPeer(const char* host) : host_(host), refusing_(host) {}
  SocketStack& Stack() override { return SystemSocketStack(); }
  const char* Host() const override { return host_; }
  uint16_t Serve(const std::vector<std::string>& scripts) override {
    server_.reset();  // one server at a time
    server_ = std::make_unique<ScriptedServer>(host_, 0, scripts);
    served_at_ = Clock::now();
    return server_->Port();
  }
  uint16_t RefusingPort() override { return refusing_.Port(); }
  int Accepted() override { return server_ ? server_->Accepted() : 0; }
  int64_t ElapsedMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - served_at_).count();
  }
  int64_t WaitSlackMs() const override { return 1500; }
  bool ResetsReachTheClient() override { return testing::ResetsReachTheClient(); }

 private:
  const char* host_;
  std::unique_ptr<ScriptedServer> server_;
  ::quorvane::testing::RefusingPort refusing_;
  Clock::time_point served_at_ = Clock::now();
};

// One connection's script as the simulated peer plays it: each piece of
// data after the waits and silences before it, and a close (or a reset) at
// the end, as the scripted server closes a script that ends without one.
PeerScript Simulated(const Script& script) {
  PeerScript events;
  uint64_t pause_ms = 0;
  for (const ScriptStep& step : script) {
    switch (step.kind) {
      case ScriptStep::Kind::kSend:
      case ScriptStep::Kind::kSendTime: {
        PeerEvent data{PeerEvent::Kind::kData, pause_ms, step.bytes, 0};
        if (step.kind == ScriptStep::Kind::kSendTime) {
          const uint32_t count = Rfc868Now(step.value);
          for (int shift = 24; shift >= 0; shift -= 8) {
            data.bytes.push_back(static_cast<char>(count >> shift & 0xFF));
          }
        }
        events.push_back(data);
        pause_ms = 0;
        break;
      }
      case ScriptStep::Kind::kWait:
      case ScriptStep::Kind::kSilence:
        pause_ms += static_cast<uint64_t>(step.value);
        break;
      case ScriptStep::Kind::kStream:
        throw std::invalid_argument("the simulated peer does not stream");
      case ScriptStep::Kind::kClose:
        events.push_back({PeerEvent::Kind::kClose, pause_ms, {}, 0});
        return events;
      case ScriptStep::Kind::kReset:
        events.push_back({PeerEvent::Kind::kReset, pause_ms, {}, kWsaEconnreset});
        return events;
    }
  }
  events.push_back({PeerEvent::Kind::kClose, pause_ms, {}, 0});
  return events;
}

class SimulatedPeer final : public ExchangePeer {
 public:
  SimulatedPeer(const char* host, const IpAddress& address) : host_(host) {
    stack_.address = address;
  }
  SocketStack& Stack() override { return stack_; }
  const char* Host() const override { return host_; }
  uint16_t Serve(const std::vector<std::string>& scripts) override {
    std::vector<PeerScript> played;
    for (const std::string& text : scripts) played.push_back(Simulated(ParseScript(text)));
    stack_.Play(std::move(played));
    stack_.connect_error = 0;
    served_at_ms_ = time_.now_ms;
    return kPort;
  }
  uint16_t RefusingPort() override {
    stack_.connect_error = kWsaEconnrefused;
    return kPort;
  }
  int Accepted() override { return stack_.accepted; }
  int64_t ElapsedMs() override { return static_cast<int64_t>(time_.now_ms - served_at_ms_); }
  int64_t WaitSlackMs() const override { return 0; }
  bool ResetsReachTheClient() override { return true; }

 private:
  static constexpr uint16_t kPort = 37;  // the one port the simulated stack answers on

  const char* host_;
  SimulatedTime time_;
  SimulatedSocketStack stack_{time_, {PeerScript{}}};
  uint64_t served_at_ms_ = 0;
};

}  // namespace

std::unique_ptr<ExchangePeer> NewLoopbackPeer() {
  return std::make_unique<LoopbackPeer>("127.0.0.1");
}
std::unique_ptr<ExchangePeer> NewSimulatedPeer() {
  return std::make_unique<SimulatedPeer>("127.0.0.1", kLoopbackAddress);
}
std::unique_ptr<ExchangePeer> NewLoopback6Peer() { return std::make_unique<LoopbackPeer>("::1"); }
std::unique_ptr<ExchangePeer> NewSimulated6Peer() {
  return std::make_unique<SimulatedPeer>("::1", kIpv6LoopbackAddress);
}

}  // namespace quorvane::testing
