#include "net/staggered_connect.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "netbase/socket_errors.h"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

int Rank(int32_t code) {
  switch (code) {
    case kWsaEconnrefused:
      return 3;
    case kWsaEnetunreach:
    case kWsaEhostunreach:
      return 2;
    case kWsaEtimedout:
      return 0;
    default:
      return 1;
  }
}

int32_t MillisecondsUntil(Clock::time_point moment) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - Clock::now()).count();
  return static_cast<int32_t>(std::max<int64_t>(0, left));
}

// The attempts under way, closed on every way out but the winner's.
class Attempts {
 public:
  explicit Attempts(SocketStack& stack) : stack_(stack) {}
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;
  ~Attempts() {
    for (SocketHandle socket : sockets_) stack_.Close(socket);
  }

  bool Empty() const { return sockets_.empty(); }
  const std::vector<SocketHandle>& Sockets() const { return sockets_; }
  void Add(SocketHandle socket) { sockets_.push_back(socket); }
  // Takes the socket out of the list, open.
  SocketHandle Take(size_t index) {
    const SocketHandle socket = sockets_[index];
    sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(index));
    return socket;
  }

 private:
  SocketStack& stack_;
  std::vector<SocketHandle> sockets_;
};

}  // namespace

int32_t MoreTellingConnectError(int32_t earlier, int32_t later) {
  if (earlier == 0) return later;
  return Rank(later) > Rank(earlier) ? later : earlier;
}

std::vector<IpAddress> AttemptOrder(const std::vector<IpAddress>& addresses) {
  std::vector<IpAddress> ordered;
  ordered.reserve(addresses.size());
  if (addresses.empty()) return ordered;
  // The next address of each family not yet taken, in the resolver's order.
  size_t next[2] = {0, 0};
  const auto index = [](AddressFamily family) { return family == AddressFamily::kIpv6 ? 1 : 0; };
  int turn = index(addresses.front().family);
  while (ordered.size() < addresses.size()) {
    size_t& at = next[turn];
    while (at < addresses.size() && index(addresses[at].family) != turn) ++at;
    if (at < addresses.size()) ordered.push_back(addresses[at++]);
    turn = 1 - turn;
  }
  return ordered;
}

int32_t BindLocalEnd(SocketStack& stack, SocketHandle socket, AddressFamily family,
                     const LocalEnd& local) {
  if (local.bound && local.bound->family != family) return kWsaEafnosupport;
  return stack.Bind(socket, local.bound.value_or(AnyAddressOf(family)), local.port);
}

SocketHandle ConnectFirstAnswering(SocketStack& stack, SocketHandle first,
                                   AddressFamily first_family,
                                   const std::vector<IpAddress>& resolved, uint16_t port,
                                   const LocalEnd& local) {
  const std::vector<IpAddress> addresses = AttemptOrder(resolved);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(stack.ConnectGiveUpMs());
  if (addresses.front().family != first_family) {
    stack.Close(first);
    first = kInvalidSocketHandle;
  }
  Attempts attempts(stack);
  int32_t failure = 0;
  size_t next = 0;
  Clock::time_point next_start = Clock::now();

  while (Clock::now() < deadline && (next < addresses.size() || !attempts.Empty())) {
    if (next < addresses.size() && (Clock::now() >= next_start || attempts.Empty())) {
      const IpAddress& address = addresses[next];
      int32_t error = 0;
      SocketHandle socket = std::exchange(first, kInvalidSocketHandle);
      if (socket == kInvalidSocketHandle) {
        socket = stack.Socket(address.family, &error);
        if (socket != kInvalidSocketHandle) {
          error = BindLocalEnd(stack, socket, address.family, local);
        }
      }
      if (error == 0) error = stack.StartConnect(socket, address, port);
      ++next;
      if (error == 0) return socket;
      if (error == kWsaEwouldblock) {
        attempts.Add(socket);
        next_start = Clock::now() + std::chrono::milliseconds(kConnectionAttemptDelayMs);
      } else {
        // Refused or unreachable at once: the next address goes now.
        if (socket != kInvalidSocketHandle) stack.Close(socket);
        failure = MoreTellingConnectError(failure, error);
        next_start = Clock::now();
      }
      continue;
    }
    const Clock::time_point until =
        next < addresses.size() ? std::min(next_start, deadline) : deadline;
    int ended = -1;
    if (int32_t error =
            stack.WaitConnectEnded(attempts.Sockets(), MillisecondsUntil(until), &ended);
        error != 0) {
      failure = MoreTellingConnectError(failure, error);
      break;
    }
    if (ended < 0) continue;
    const SocketHandle socket = attempts.Take(static_cast<size_t>(ended));
    const int32_t result = stack.ConnectResult(socket);
    if (result == 0) return socket;
    stack.Close(socket);
    failure = MoreTellingConnectError(failure, result);
    next_start = Clock::now();
  }
  if (first != kInvalidSocketHandle) stack.Close(first);
  // Attempts still going on at the deadline have timed out, which tells
  // least: any failure seen before is the reason.
  RaiseSocketError(failure != 0 ? failure : kWsaEtimedout);
}

}  // namespace quorvane
