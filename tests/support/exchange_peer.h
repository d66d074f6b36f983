// The server side of a client test, run over either of two peers with the
// same scripts (GoogleTest's sample 7: a factory is the test's parameter):
//   - loopback: the scripted server on 127.0.0.1 and real sockets through
//     this build's backend, which proves the real stack;
//   - simulated: the simulated peer (support/simulated_peer.h), where the
//     scripts' waits take no time and every wait is exact, for the rows
//     about time.
// Each over IPv4 (127.0.0.1) or IPv6 (::1) loopback. Scripts are the
// scripted server's text (scripted_server.h); the simulated peer plays all
// but stream:MS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/socket_stack.h"

namespace quorvane::testing {

class ExchangePeer {
 public:
  virtual ~ExchangePeer() = default;

  // The stack the client's components must go through (a fake that
  // observes may wrap it).
  virtual SocketStack& Stack() = 0;
  // The address to dial, as the client's Host: "127.0.0.1" or "::1".
  virtual const char* Host() const = 0;
  // Plays `scripts` from the next connection on, one a connection, the last
  // one repeating; gives the port on Host() to dial.
  virtual uint16_t Serve(const std::vector<std::string>& scripts) = 0;
  // A port on Host() where every connect is refused (10061).
  virtual uint16_t RefusingPort() = 0;
  // Connections accepted since the last Serve.
  virtual int Accepted() = 0;
  // Time since the last Serve, ms: this machine's steady clock on loopback,
  // the simulation's own time there.
  virtual int64_t ElapsedMs() = 0;
  // How much later than its limit a wait may end: none in the simulation;
  // on loopback, the scheduler's delay on a loaded machine.
  virtual int64_t WaitSlackMs() const = 0;
  // Whether a reset of the peer reaches the client as a failed receive
  // (10054): not under wine, whose Winsock reports it as an orderly close.
  virtual bool ResetsReachTheClient() = 0;
};

using PeerFactory = std::unique_ptr<ExchangePeer> (*)();
std::unique_ptr<ExchangePeer> NewLoopbackPeer();
std::unique_ptr<ExchangePeer> NewSimulatedPeer();
std::unique_ptr<ExchangePeer> NewLoopback6Peer();
std::unique_ptr<ExchangePeer> NewSimulated6Peer();

// A peer as a table's parameter.
struct Peer {
  const char* name;
  PeerFactory make;
};
inline void PrintTo(const Peer& peer, std::ostream* out) { *out << peer.name; }
inline const Peer kLoopback{"Loopback", &NewLoopbackPeer};
inline const Peer kSimulated{"Simulated", &NewSimulatedPeer};
inline const Peer kLoopback6{"Loopback6", &NewLoopback6Peer};
inline const Peer kSimulated6{"Simulated6", &NewSimulated6Peer};

// Where a row runs: rows whose outcome hangs on how long something waits
// (pieces that must arrive apart, time limits) run on the simulated peer
// only, where that is exact and costs nothing.
enum Where { kBoth, kSimulatedOnly };

// The cases of a table whose rows carry a `where`: each row on its peers,
// over IPv4 and IPv6.
template <typename Row, size_t N>
std::vector<std::tuple<Peer, Row>> OnPeers(const Row (&rows)[N]) {
  std::vector<std::tuple<Peer, Row>> cases;
  for (const Row& row : rows) {
    if (row.where == kBoth) {
      cases.emplace_back(kLoopback, row);
      cases.emplace_back(kLoopback6, row);
    }
    cases.emplace_back(kSimulated, row);
    cases.emplace_back(kSimulated6, row);
  }
  return cases;
}

}  // namespace quorvane::testing
