// Linux only: the time-zone record built from the C library's zone data.
#pragma once

#include <ctime>

#include "platform/clock_platform.h"

namespace quorvane {

// Fills `info` for the local zone (TZ or /etc/localtime, as last read by
// tzset) at the instant `now`, and returns the kTimeZoneId* value for it:
// Unknown when the zone has no daylight time in the calendar year of `now`,
// otherwise Standard or Daylight as `tm_isdst` says for `now`.
// Notes: Bias plus the active bias (StandardBias for Standard, DaylightBias
// for Daylight) is always minus the UTC offset at `now` in whole minutes.
// Returns kTimeZoneIdInvalid with errno set when `now` cannot be converted.
uint32_t ZoneRecordAt(std::time_t now, TimeZoneInformation* info);

}  // namespace quorvane
