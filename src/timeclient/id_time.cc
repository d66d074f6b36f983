#include "timeclient/id_time.h"

#include <cmath>

namespace quorvane {

TIdTime::TIdTime(TComponent* owner, ClockPlatform& clock) : TIdTCPClient(owner), clock_(clock) {
  SetPort(kDefaultPort);
}

uint32_t TIdTime::ReadServerSeconds() {
  OpenConnection(kWaitDefault);  // a failed open has closed its own socket
  ConnectionCloser closer(*this);
  // The span runs from the open connection to the taken count: it leaves out
  // the lookup and the connect.
  const uint32_t start = MillisecondTicks(clock_);
  do {
    if (FillInputBuffer(true, timeout_, true) == 0) return 0;  // closed after 1 to 3 bytes
  } while (InputBufferSize() < 4);
  const uint32_t count = TakeCardinal(true);  // later bytes stay unread
  one_way_delay_ = TicksBetween(start, MillisecondTicks(clock_)) >> 1;
  return count;
}

TDateTime TIdTime::ComputeLocalTime() {
  const uint32_t count = ReadServerSeconds();
  if (count == 0) return 0.0;  // no answer
  // Unsigned 32-bit on purpose: the corrected count wraps past 4294967295
  // just as the server's count does.
  const uint32_t seconds = count + one_way_delay_ / 1000;
  // Extended precision for the last two steps, rounded to a double once.
  const long double utc = std::trunc(static_cast<long double>(base_date_)) +
                          static_cast<long double>(seconds) / 86400.0L;
  return static_cast<TDateTime>(utc - static_cast<long double>(UtcOffsetDays(clock_)));
}

bool TIdTime::SetClockFromServer() {
  const TDateTime local_time = ComputeLocalTime();
  if (local_time == 0.0) return false;
  return SetLocalClock(clock_, local_time);
}

}  // namespace quorvane
