// A socket stack for the tests: real loopback sockets through this build's
// backend (or through the stack a test names, such as the simulated peer),
// with the two things a test cannot get from the real one put in its hands.
// Start() can be made to fail as a missing library or a failed start call
// does, and host-name lookups answer from a table, so no test ever asks a
// name server. Install it with UseSocketStack(&fake) while no network
// component exists, and UseSocketStack(nullptr) afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/component.h"
#include "netbase/socket_errors.h"
#include "platform/socket_stack.h"
#include "support/forwarding_platform.h"

namespace quorvane::testing {

class FakeSocketStack : public ForwardingSocketStack {
 public:
  using ForwardingSocketStack::ForwardingSocketStack;

  enum class StartOutcome { kStarts, kLibraryMissing, kStartupFails };

  // Scripted behaviour.
  StartOutcome start_outcome = StartOutcome::kStarts;
  std::string library_name = "ws2_32.dll";
  // The system's code and text for a missing library (code 0: it gave none).
  uint32_t load_error_code = 126;
  std::string load_error_text = "The specified module could not be found.";
  // Lookup answers: the addresses, or an error code (names not listed: 11001).
  std::map<std::string, std::vector<IpAddress>> addresses;
  std::map<std::string, int32_t> lookup_errors;
  int32_t socket_error = 0;  // when set, Socket() fails with it
  // When set, receive number `failing_receive` (from 1) fails with this code.
  int32_t receive_error = 0;
  int failing_receive = 0;
  // When above 0, a connect ends only once the peer's first bytes have
  // arrived (or this many ms have passed), so a read finds data already there.
  int32_t wait_for_data_after_connect_ms = 0;
  // When set, StartConnect makes the whole connect before it returns, as a
  // system may for a connection it can make at once.
  bool start_connects_at_once = false;
  // Called at each lookup, connect and receive, before the real call: lets a
  // test move a fake clock at exactly those points.
  std::function<void()> on_resolve, on_connect, on_receive;

  // What happened.
  // The calls of a connection's way up, in order: "socket4", "socket6",
  // "bind", "resolve", "start-connect", "close".
  std::vector<std::string> calls;
  int starts = 0;  // successful Start() calls minus Stop() calls
  int start_calls = 0;
  std::vector<std::string> looked_up;
  int receives = 0;
  std::vector<IpAddress> connected_to;         // by StartConnect, in order
  std::vector<uint16_t> connected_ports;       // beside connected_to
  std::vector<AddressFamily> socket_families;  // of every Socket() call, in order
  int open_sockets = 0;  // made by Socket() minus Close() calls (of any handle)
  int send_shutdowns = 0;

  void Start() override {
    ++start_calls;
    switch (start_outcome) {
      case StartOutcome::kLibraryMissing:
        RaiseLibraryLoadError(library_name, load_error_code, load_error_text);
      case StartOutcome::kStartupFails:
        RaiseStackInitializationFailed();
      case StartOutcome::kStarts:
        break;
    }
    inner_.Start();
    ++starts;
  }
  void Stop() override {
    inner_.Stop();
    --starts;
  }
  SocketHandle Socket(AddressFamily family, int32_t* error) override {
    socket_families.push_back(family);
    calls.push_back(family == AddressFamily::kIpv6 ? "socket6" : "socket4");
    if (socket_error != 0) {
      *error = socket_error;
      return kInvalidSocketHandle;
    }
    SocketHandle socket = inner_.Socket(family, error);
    if (socket != kInvalidSocketHandle) ++open_sockets;
    return socket;
  }
  int32_t Resolve(const std::string& host, std::vector<IpAddress>* answer) override {
    looked_up.push_back(host);
    calls.push_back("resolve");
    if (on_resolve) on_resolve();
    if (auto error = lookup_errors.find(host); error != lookup_errors.end()) return error->second;
    auto found = addresses.find(host);
    if (found == addresses.end()) return kWsaHostNotFound;
    *answer = found->second;
    return 0;
  }
  int32_t StartConnect(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    connected_to.push_back(address);
    connected_ports.push_back(port);
    calls.push_back("start-connect");
    if (on_connect) on_connect();
    int32_t result = inner_.StartConnect(socket, address, port);
    if (result == kWsaEwouldblock && start_connects_at_once) {
      const ConnectWait seen = inner_.WaitConnectEnded({socket}, inner_.ConnectGiveUpMs());
      result = seen.error != 0 ? seen.error : !seen.ended ? kWsaEtimedout : seen.result;
    }
    if (result == 0) AwaitData(socket);
    return result;
  }
  ConnectWait WaitConnectEnded(const std::vector<SocketHandle>& sockets,
                               int32_t timeout_ms) override {
    const ConnectWait seen = inner_.WaitConnectEnded(sockets, timeout_ms);
    if (seen.error == 0 && seen.ended && seen.result == 0) AwaitData(sockets[*seen.ended]);
    return seen;
  }
  int32_t Bind(SocketHandle socket, const IpAddress& address, uint16_t port) override {
    calls.push_back("bind");
    return inner_.Bind(socket, address, port);
  }
  int32_t Receive(SocketHandle socket, void* buffer, int32_t size, int32_t* error) override {
    ++receives;
    if (on_receive) on_receive();
    if (receive_error != 0 && receives == failing_receive) {
      *error = receive_error;
      return -1;
    }
    return inner_.Receive(socket, buffer, size, error);
  }
  int32_t ShutdownSend(SocketHandle socket) override {
    ++send_shutdowns;
    return inner_.ShutdownSend(socket);
  }
  void Close(SocketHandle socket) override {
    calls.push_back("close");
    --open_sockets;
    inner_.Close(socket);
  }

 private:
  void AwaitData(SocketHandle socket) {
    if (wait_for_data_after_connect_ms > 0) {
      inner_.WaitReadable(socket, wait_for_data_after_connect_ms);
    }
  }
};

// Installs a stack for the network components for as long as it lives.
class InstalledSocketStack {
 public:
  explicit InstalledSocketStack(SocketStack& stack) { UseSocketStack(&stack); }
  InstalledSocketStack(const InstalledSocketStack&) = delete;
  InstalledSocketStack& operator=(const InstalledSocketStack&) = delete;
  ~InstalledSocketStack() { UseSocketStack(nullptr); }
};

}  // namespace quorvane::testing
