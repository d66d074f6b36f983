#include "timeclient/id_time.h"

#include <cmath>

namespace quorvane {
namespace {

// The count is 32 bits and wraps at 2036-02-07 06:28:16 UTC, after which a
// correct server sends small counts again. It is read as NTP reads its own
// 32-bit seconds (RFC 4330, section 3): with its top bit set it lies in the
// era that starts at BaseDate, with that bit clear in the next one, 2^32 s
// later. The counts then cover 2^32 s from 2^31 s after 1900-01-01
// (1968-01-20 03:14:08 UTC) to 2104-02-26 09:42:23 UTC, and every count a
// correct server sends before 2036 keeps the meaning it has always had.
constexpr uint32_t kEraTopBit = uint32_t{1} << 31;
constexpr int64_t kSecondsPerEra = int64_t{UINT32_MAX} + 1;
constexpr int64_t kSecondsPerDay = 86'400;
// TDateTime's day number of 1970-01-01.
constexpr int64_t kDateTimeOfUnixEpoch = 25'569;

}  // namespace

TIdTime::TIdTime(TComponent* owner, ClockPlatform& clock) : TIdTCPClient(owner), clock_(clock) {
  SetPort(kDefaultPort);
}

uint32_t TIdTime::ReadServerSeconds() {
  last_count_ = 0;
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
  last_count_ = count;
  return count;
}

int64_t TIdTime::CorrectedSecondsSinceBaseDay(uint32_t count) const {
  // Unsigned 32-bit on purpose: the corrected count wraps past 4294967295
  // just as the server's count does, and its era is chosen after the wrap
  // (4294967295 plus 1 s is 0, the first second of the next era).
  const uint32_t seconds = count + one_way_delay_ / 1000;
  return (seconds & kEraTopBit) != 0 ? int64_t{seconds} : int64_t{seconds} + kSecondsPerEra;
}

std::optional<int64_t> TIdTime::ComputeUtcSeconds() {
  const uint32_t count = ReadServerSeconds();
  if (count == 0) return std::nullopt;  // no answer
  const auto base_day = static_cast<int64_t>(std::trunc(base_date_));
  return (base_day - kDateTimeOfUnixEpoch) * kSecondsPerDay + CorrectedSecondsSinceBaseDay(count);
}

TDateTime TIdTime::ComputeLocalTime() {
  const uint32_t count = ReadServerSeconds();
  if (count == 0) return 0.0;  // no answer
  const int64_t since_base_date = CorrectedSecondsSinceBaseDay(count);
  // Extended precision for the last two steps, rounded to a double once.
  const long double utc = std::trunc(static_cast<long double>(base_date_)) +
                          static_cast<long double>(since_base_date) / 86400.0L;
  return static_cast<TDateTime>(utc - static_cast<long double>(UtcOffsetDays(clock_)));
}

bool TIdTime::SetClockFromServer() {
  last_clock_call_ = {};
  const TDateTime local_time = ComputeLocalTime();
  if (local_time == 0.0) return false;
  last_clock_call_ = SetLocalClock(clock_, local_time);
  return last_clock_call_.set;
}

}  // namespace quorvane
