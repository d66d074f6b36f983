// The time-zone record built from the C library's zone data, and local
// wall-clock fields read with it: POSIX (localtime_r) and the tm_gmtoff
// that every POSIX C library in use has, nothing of Linux's own.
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

// The UTC instant that the local wall-clock `fields` stand for, with the zone
// offset in force at the instant `now` (zone as last read by tzset), whatever
// the zone's rules say for the fields' own date: UTC = fields + bias(now), the
// bias in whole minutes as ZoneRecordAt gives it, plus the milliseconds.
// SetLocalTime reads its record this way, so the offset that
// GetTimeZoneInformation reports now, taken off the server's UTC, gives back
// exactly that UTC, even in the hour that repeats when daylight time ends or
// when the machine's clock is on the other side of a change.
// Returns false with errno EINVAL when a field is out of range (the day of
// the week is not looked at), or with localtime_r's errno.
bool UtcInstantOfLocalFields(const SystemTime& fields, std::time_t now, timespec* instant);

}  // namespace quorvane
