// TIdTime: the client side of the Time Protocol (RFC 868) over TCP. It
// connects, sends nothing, takes the server's 4-byte count of seconds since
// 1900-01-01 00:00 UTC, corrects it by half the measured exchange time, and
// sets the local clock from it.
#pragma once

#include <cstdint>
#include <optional>

#include "clock/local_clock.h"
#include "net/tcp_client.h"
#include "platform/clock_platform.h"

namespace quorvane {

class TIdTime final : public TIdTCPClient {
 public:
  static constexpr int32_t kDefaultPort = 37;         // RFC 868 over TCP
  static constexpr int32_t kDefaultTimeout = 2500;    // ms, each read of the exchange
  static constexpr TDateTime kDefaultBaseDate = 2.0;  // 1900-01-01, where RFC 868 counts from

  // `clock` gives the ticks, the zone offset and the clock call; the program
  // passes the system's, tests a fake.
  // Notes: the first network component of the process starts the socket
  // layer; its EIdWS2StubError or EIdStackInitializationFailed leaves here.
  explicit TIdTime(TComponent* owner = nullptr, ClockPlatform& clock = SystemClockPlatform());

  // The day the protocol's count starts on; only its whole-day part counts.
  TDateTime BaseDate() const { return base_date_; }
  void SetBaseDate(TDateTime value) { base_date_ = value; }
  // Half the ms of the last exchange that delivered a count, rounded down.
  uint32_t OneWayDelay() const { return one_way_delay_; }
  // How long each read of ReadServerSeconds waits, ms. 0 polls; -1 takes
  // ReadTimeout and -2 (as any other negative value) sets no limit.
  int32_t Timeout() const { return timeout_; }
  void SetTimeout(int32_t milliseconds) { timeout_ = milliseconds; }

  // One exchange over a connection of its own: the server's count, or 0 when
  // the server closed after 1 to 3 bytes. Closes on every way out.
  // Notes: raises what the open raises, EIdReadTimeout when a read waits past
  // Timeout, EIdConnClosedGracefully when the server closes before any byte,
  // and EIdSocketError when a receive fails. OneWayDelay changes only when a
  // count was read.
  uint32_t ReadServerSeconds();
  // The count the last ReadServerSeconds returned: 0 before the first, and
  // when that exchange had no answer (it raised, the server closed after 1 to
  // 3 bytes, or it sent a count of 0). Tells a missing answer from a refused
  // clock call once SetClockFromServer has given false.
  uint32_t LastCount() const { return last_count_; }
  // The local wall-clock time the server's count denotes, in whole seconds;
  // 0.0 when the count was 0 (then the zone is not asked).
  // Notes: the count plus OneWayDelay div 1000 wraps modulo 2^32; a sum with
  // its top bit set counts from BaseDate's day, one with it clear from 2^32 s
  // later, so from the default BaseDate the times run from 1968-01-20
  // 03:14:08 to 2104-02-26 09:42:23 UTC and go on past 2036-02-07 06:28:16.
  TDateTime ComputeLocalTime();
  // The same exchange for a run that sets nothing: the server's instant,
  // corrected as ComputeLocalTime corrects it, in seconds since 1970-01-01
  // 00:00 UTC; none when the count was 0. The zone is never asked.
  std::optional<int64_t> ComputeUtcSeconds();
  // True when the local clock was set from the server's time.
  bool SetClockFromServer();
  // How the last SetClockFromServer's clock call came out: why it was
  // refused, when it was. Not set when that run made no clock call (no
  // usable answer; see LastCount) or when there was none yet.
  const ClockCallResult& LastClockCall() const { return last_clock_call_; }

 private:
  // Seconds from BaseDate's day to the instant `count` denotes once
  // corrected by OneWayDelay, in the count's era.
  int64_t CorrectedSecondsSinceBaseDay(uint32_t count) const;

  ClockPlatform& clock_;
  TDateTime base_date_ = kDefaultBaseDate;
  uint32_t one_way_delay_ = 0;
  uint32_t last_count_ = 0;
  ClockCallResult last_clock_call_;
  int32_t timeout_ = kDefaultTimeout;
};

}  // namespace quorvane
