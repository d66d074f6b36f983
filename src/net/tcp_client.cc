#include "net/tcp_client.h"

#include <algorithm>

#include "netbase/exceptions.h"
#include "platform/socket_stack.h"

namespace quorvane {

TIdTCPClient::TIdTCPClient(TComponent* owner) : TIdTCPConnection(owner) {}

void TIdTCPClient::OpenConnection(int32_t /*wait_ms*/) {
  if (Connected()) throw EIdAlreadyConnected("Already connected.");
  AttachNewHandler().Open(host_, static_cast<uint16_t>(port_), bound_ip_,
                          static_cast<uint16_t>(bound_port_));
}

std::string TIdTCPClient::ConnectAndReadAll() {
  OpenConnection(kWaitDefault);
  ConnectionCloser closer(*this);
  const bool time_bounded = probe_time_limit_ms_ > 0;
  const Deadline deadline = Deadline::After(Stack().SteadyNow(), probe_time_limit_ms_);

  std::string result;
  while (Connected()) {
    int32_t wait_ms = ReadTimeout() > 0 ? ReadTimeout() : kWaitInfinite;
    if (time_bounded) {
      const int32_t left = deadline.MillisecondsLeft(Stack().SteadyNow());
      if (left == 0) throw EIdReadTimeout("Read Timeout");
      wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
    }
    FillInputBuffer(false, wait_ms, true);
    result += TakeInputBuffer();
    if (probe_size_limit_ > 0 && static_cast<int64_t>(result.size()) > probe_size_limit_) {
      throw EIdResponseTooLong("The server sent more than " + std::to_string(probe_size_limit_) +
                               " bytes without closing the connection.");
    }
  }
  return result;
}

}  // namespace quorvane
