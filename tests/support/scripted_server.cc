#include "support/scripted_server.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "net/host_address.h"
#include "net/staggered_connect.h"
#include "rtl/exception.h"

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Every wait of the server is cut into slices this long, so that Stop() and
// the end of its lifetime take effect within one slice.
constexpr int32_t kSliceMs = 20;

int64_t ParseNumber(std::string_view text, std::string_view step) {
  int64_t value = 0;
  const char* first = text.data();
  if (!text.empty() && text.front() == '+') ++first;
  auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || first == end) {
    throw std::invalid_argument("scripted server: bad number in step '" + std::string(step) + "'");
  }
  return value;
}

std::string ParseHex(std::string_view text, std::string_view step) {
  if (text.size() % 2 != 0) {
    throw std::invalid_argument("scripted server: odd hex digits in '" + std::string(step) + "'");
  }
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2) {
      throw std::invalid_argument("scripted server: bad hex in '" + std::string(step) + "'");
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

ScriptStep ParseStep(std::string_view step) {
  using Kind = ScriptStep::Kind;
  size_t colon = step.find(':');
  std::string_view name = step.substr(0, colon);
  std::string_view argument = colon == std::string_view::npos ? "" : step.substr(colon + 1);
  if (step == "close") return {Kind::kClose, {}, 0};
  if (step == "reset") return {Kind::kReset, {}, 0};
  if (step.substr(0, 4) == "time") {
    std::string_view offset = step.substr(4);
    return {Kind::kSendTime, {}, offset.empty() ? 0 : ParseNumber(offset, step)};
  }
  if (colon != std::string_view::npos) {
    if (name == "hex") return {Kind::kSend, ParseHex(argument, step), 0};
    if (name == "text") return {Kind::kSend, std::string(argument), 0};
    if (name == "wait") return {Kind::kWait, {}, ParseNumber(argument, step)};
    if (name == "silence") return {Kind::kSilence, {}, ParseNumber(argument, step)};
    if (name == "stream") return {Kind::kStream, {}, ParseNumber(argument, step)};
  }
  throw std::invalid_argument("scripted server: unknown step '" + std::string(step) + "'");
}

// Wine cannot use ws2_32.dll again once it has been unloaded and loaded anew
// (every socket it makes then is "not a socket", 10038), and the suites start
// and stop the socket layer test by test. So every program that links this
// holds the system stack started from its start to its end.
struct SocketLayerHold {
  SocketLayerHold() { SystemSocketStack().Start(); }
} socket_layer_hold;

std::vector<Script> ParseAll(const std::vector<std::string>& texts) {
  std::vector<Script> scripts;
  for (const std::string& text : texts) scripts.push_back(ParseScript(text));
  return scripts;
}

}  // namespace

Script ParseScript(std::string_view text) {
  Script script;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view step = Trim(text.substr(0, end));
    if (!step.empty()) script.push_back(ParseStep(step));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return script;
}

uint32_t Rfc868Now(int64_t offset_seconds) {
  auto since_1970 = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  int64_t seconds = (since_1970 + 500) / 1000 + kRfc868ToUnixSeconds + offset_seconds;
  return static_cast<uint32_t>(seconds);  // modulo 2^32, as the protocol counts
}

ScriptedServer::ScriptedServer(const std::string& address, uint16_t port,
                               const std::vector<std::string>& scripts,
                               ScriptedServerOptions options)
    : ScriptedServer(address, port, ParseAll(scripts), std::move(options)) {}

ScriptedServer::ScriptedServer(const std::string& address, uint16_t port,
                               std::vector<Script> scripts, ScriptedServerOptions options)
    : stack_(SystemSocketStack()),
      address_(address),
      scripts_(std::move(scripts)),
      options_(std::move(options)),
      end_of_life_(Clock::now() + std::chrono::milliseconds(options_.max_lifetime_ms)) {
  auto ip = ParseAddressLiteral(address);
  if (!ip) throw std::runtime_error("scripted server: not an IP address: " + address);
  stack_.Start();
  int32_t error = 0;
  listener_ = stack_.Listen(*ip, port, &error);
  if (listener_ == kInvalidSocketHandle || stack_.LocalPort(listener_, &port_) != 0) {
    if (listener_ != kInvalidSocketHandle) stack_.Close(listener_);
    stack_.Stop();
    throw std::runtime_error("scripted server: cannot listen on " + address + ":" +
                             std::to_string(port) + " (error " + std::to_string(error) + ")");
  }
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  Stop();
  stack_.Close(listener_);
  stack_.Stop();
}

void ScriptedServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool ScriptedServer::WaitServed(int count, int timeout_ms) {
  std::unique_lock guard(lock_);
  return served_changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
    return served_ >= count || finished_;
  }) && served_ >= count;
}

std::vector<std::vector<std::string>> ScriptedServer::Events() const {
  std::lock_guard guard(lock_);
  return events_;
}

bool ScriptedServer::StopNow() const { return stop_ || Clock::now() >= end_of_life_; }

int32_t ScriptedServer::SliceMs(int32_t wanted) const {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end_of_life_ - Clock::now()).count();
  return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(wanted, left), 0, kSliceMs));
}

void ScriptedServer::Record(size_t index, std::string event) {
  std::lock_guard guard(lock_);
  events_[index].push_back(std::move(event));
}

void ScriptedServer::Serve() {
  while (!StopNow()) {
    if (stack_.WaitReadable(listener_, SliceMs(kSliceMs)) != WaitResult::kReady) continue;
    int32_t error = 0;
    SocketHandle connection = stack_.Accept(listener_, &error);
    if (connection == kInvalidSocketHandle) continue;
    size_t index = 0;
    {
      std::lock_guard guard(lock_);
      index = events_.size();
      events_.push_back({"accepted"});
    }
    int accepted = ++accepted_;
    if (options_.on_accept) options_.on_accept(accepted);
    static const Script kEmpty;
    Play(connection, scripts_.empty() ? kEmpty : scripts_[std::min(index, scripts_.size() - 1)],
         index);
    {
      std::lock_guard guard(lock_);
      ++served_;
    }
    served_changed_.notify_all();
  }
  {
    std::lock_guard guard(lock_);
    finished_ = true;
  }
  served_changed_.notify_all();
}

void ScriptedServer::Play(SocketHandle connection, const Script& script, size_t index) {
  using Kind = ScriptStep::Kind;
  // Sends all of `bytes`; false when the peer has gone or the server must stop.
  auto send_all = [&](const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (StopNow()) return false;
      if (stack_.WaitWritable(connection, SliceMs(kSliceMs)) != WaitResult::kReady) continue;
      int32_t error = 0;
      int32_t sent = stack_.Send(connection, bytes.data() + done,
                                 static_cast<int32_t>(bytes.size() - done), &error);
      if (sent < 0) {
        Record(index, "send failed " + std::to_string(error));
        return false;
      }
      done += static_cast<size_t>(sent);
    }
    return true;
  };
  // Waits up to `ms`; when `watch_peer`, ends early (true) once the peer closes.
  auto pause = [&](int64_t ms, bool watch_peer) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    while (!StopNow() && Clock::now() < until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      int32_t slice = SliceMs(static_cast<int32_t>(std::min<int64_t>(left, kSliceMs)));
      if (!watch_peer) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        continue;
      }
      if (stack_.WaitReadable(connection, slice) != WaitResult::kReady) continue;
      char scratch[256];
      int32_t error = 0;
      int32_t received = stack_.Receive(connection, scratch, sizeof scratch, &error);
      if (received == 0) {
        Record(index, "peer closed");
        return true;
      }
      if (received < 0) {
        Record(index, "receive failed " + std::to_string(error));
        return true;
      }
    }
    return false;
  };

  bool ended = false;  // the socket is closed
  bool peer_gone = false;
  for (const ScriptStep& step : script) {
    if (ended || peer_gone || StopNow()) break;
    switch (step.kind) {
      case Kind::kSend:
        if (options_.on_send) options_.on_send(static_cast<int>(index) + 1);
        peer_gone = !send_all(step.bytes);
        if (!peer_gone) Record(index, "sent " + std::to_string(step.bytes.size()));
        break;
      case Kind::kSendTime: {
        if (options_.on_send) options_.on_send(static_cast<int>(index) + 1);
        uint32_t count = Rfc868Now(step.value);
        // RFC 868: most significant byte first.
        std::string bytes{static_cast<char>(count >> 24), static_cast<char>(count >> 16),
                          static_cast<char>(count >> 8), static_cast<char>(count)};
        peer_gone = !send_all(bytes);
        if (!peer_gone) Record(index, "sent 4");
        break;
      }
      case Kind::kWait:
        pause(step.value, false);
        Record(index, "waited " + std::to_string(step.value));
        break;
      case Kind::kSilence:
        peer_gone = pause(step.value, true);
        if (!peer_gone) Record(index, "silence over");
        break;
      case Kind::kStream: {
        const std::string chunk(4096, 'Q');
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(step.value);
        int64_t streamed = 0;
        while (Clock::now() < until && !StopNow()) {
          if (!send_all(chunk)) {
            peer_gone = true;
            break;
          }
          streamed += static_cast<int64_t>(chunk.size());
        }
        Record(index, "streamed " + std::to_string(streamed));
        break;
      }
      case Kind::kClose:
        stack_.ShutdownSend(connection);
        stack_.Close(connection);
        Record(index, "closed");
        ended = true;
        break;
      case Kind::kReset:
        stack_.SetResetOnClose(connection);
        stack_.Close(connection);
        Record(index, "reset");
        ended = true;
        break;
    }
  }
  if (!ended) {
    stack_.ShutdownSend(connection);
    stack_.Close(connection);
    Record(index, "closed");
  }
}

RefusingPort::RefusingPort(const std::string& address, uint16_t port)
    : stack_(SystemSocketStack()) {
  auto ip = ParseAddressLiteral(address);
  if (!ip) throw std::runtime_error("refusing port: not an IP address: " + address);
  stack_.Start();
  int32_t error = 0;
  socket_ = stack_.Socket(ip->family, &error);
  if (socket_ != kInvalidSocketHandle) error = stack_.Bind(socket_, *ip, port);
  if (error == 0) error = stack_.LocalPort(socket_, &port_);
  if (error != 0) {
    if (socket_ != kInvalidSocketHandle) stack_.Close(socket_);
    stack_.Stop();
    throw std::runtime_error("refusing port: cannot bind on " + address + " (error " +
                             std::to_string(error) + ")");
  }
}

RefusingPort::~RefusingPort() {
  stack_.Close(socket_);
  stack_.Stop();
}

bool ResetsReachTheClient() {
  if (!QUORVANE_TESTS_UNDER_WINE) return true;
  static const bool reaches = [] {
    ScriptedServer server("127.0.0.1", 0, std::vector<std::string>{"reset"});
    SocketStack& stack = SystemSocketStack();
    int32_t error = 0;
    SocketHandle socket = stack.Socket(AddressFamily::kIpv4, &error);
    if (socket == kInvalidSocketHandle) return false;
    try {
      socket = ConnectFirstAnswering(stack, socket, AddressFamily::kIpv4, {kLoopbackAddress},
                                     server.Port(), {});
    } catch (const Exception&) {
      return false;
    }
    bool failed = false;
    if (stack.WaitReadable(socket, 2000) == WaitResult::kReady) {
      char byte = 0;
      failed = stack.Receive(socket, &byte, 1, &error) < 0 && error == kWsaEconnreset;
    }
    stack.Close(socket);
    return failed;
  }();
  return reaches;
}

}  // namespace quorvane::testing
