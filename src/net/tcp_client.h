// The TCP client of the network pack: where to connect, the open, and the
// read-everything exchange that the program uses as its probe.
#pragma once

#include <cstdint>
#include <string>

#include "net/tcp_connection.h"

namespace quorvane {

class TIdTCPClient : public TIdTCPConnection {
 public:
  // The probe's own bounds: a server that never closes, or streams without
  // end, must not hold the program.
  static constexpr int32_t kProbeTimeLimitMs = 10'000;
  static constexpr int64_t kProbeSizeLimit = 64 * 1024;

  explicit TIdTCPClient(TComponent* owner);

  const std::string& Host() const { return host_; }
  void SetHost(std::string host) { host_ = std::move(host); }
  // Only the low 16 bits reach the socket, as the platform's port field takes them.
  int32_t Port() const { return port_; }
  void SetPort(int32_t port) { port_ = port; }
  const std::string& BoundIP() const { return bound_ip_; }  // empty: any local address
  void SetBoundIP(std::string address) { bound_ip_ = std::move(address); }
  int32_t BoundPort() const { return bound_port_; }  // 0: the platform picks
  void SetBoundPort(int32_t port) { bound_port_ = port; }

  // Opens a connection to Host at Port with an empty input buffer.
  // Notes: `wait_ms` is accepted for its shape only: the connect always
  // blocks until the platform's own limit. Raises EIdAlreadyConnected
  // ("Already connected.") when connected, else whatever the handler's Open
  // raises; a failed open has closed its socket and leaves the handler
  // attached until the next CloseConnection().
  void OpenConnection(int32_t wait_ms = kWaitDefault);

  // Opens, collects every byte the server sends until it closes, closes, and
  // returns the bytes, one character per byte.
  // Notes: besides ReadTimeout (which bounds each wait when above 0), the
  // whole exchange gives up with EIdReadTimeout ("Read Timeout") after
  // ProbeTimeLimit() ms, and with EIdResponseTooLong once more than
  // ProbeSizeLimit() bytes have arrived. Closes on every way out.
  std::string ConnectAndReadAll();

  // A limit of 0 or below turns that bound off.
  void SetProbeLimits(int32_t time_limit_ms, int64_t size_limit_bytes) {
    probe_time_limit_ms_ = time_limit_ms;
    probe_size_limit_ = size_limit_bytes;
  }
  int32_t ProbeTimeLimit() const { return probe_time_limit_ms_; }
  int64_t ProbeSizeLimit() const { return probe_size_limit_; }

 private:
  std::string host_;
  int32_t port_ = 0;
  std::string bound_ip_;
  int32_t bound_port_ = 0;
  int32_t probe_time_limit_ms_ = kProbeTimeLimitMs;
  int64_t probe_size_limit_ = kProbeSizeLimit;
};

}  // namespace quorvane
