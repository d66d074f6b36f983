// Local clock services: the zone offset, a millisecond tick, tick differences,
// setting the local wall clock with the system-time privilege held only for
// the clock call, and the system's text for an error code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock_platform.h"

namespace quorvane {

// Days since 1899-12-30 00:00; the fraction is the time of day (1 s = 1/86400).
// Carries no zone: each user says whether it holds UTC or local time.
using TDateTime = double;

// The zone offset in force now, in days: UTC = local + offset (positive west
// of Greenwich), always whole minutes / 1440.
// Notes: asks the platform afresh on every call. Raises EIdException with the
// system's text when the zone query fails.
double UtcOffsetDays(ClockPlatform& platform);

// A millisecond reading that wraps at 2^32; only differences mean anything.
// Notes: prefers the high-resolution counter, truncating to whole ms; falls
// back to GetTickCount when either counter call fails. Never fails.
uint32_t MillisecondTicks(ClockPlatform& platform);

// Milliseconds from `earlier` to `later`.
// Notes: across a wrap the result is one less than the modular difference
// ((2^32 - 1 - earlier) + later); callers depend on this exact value.
constexpr uint32_t TicksBetween(uint32_t earlier, uint32_t later) {
  if (later >= earlier) return later - earlier;
  return (UINT32_MAX - earlier) + later;  // wraps modulo 2^32 by design
}

// The wall-clock fields that `value` denotes; no zone is applied.
// Notes: rounds the exact value × 86400000 once to the nearest millisecond
// (ties to even), so a value a hair below a whole second reads as that second.
// Negative values count days back from 1899-12-30 with the magnitude of the
// fraction as the time of day. A day number <= 0 (before 0001-01-01) gives
// year, month and day 0; a date after 9999-12-31, a value far outside the
// calendar or one that is not finite gives the all-zero record.
SystemTime CalendarFromDateTime(TDateTime value);

// Sets the local clock to `local_time`. Where the clock call takes a
// privilege (ClockCallTakesPrivilege: Windows' NT family, Linux), it is
// enabled just for the call and the previous state put back.
// Notes: every failure is a result, with the failed call's code (and the
// system's own words, where it gave some); raises nothing of its own.
ClockCallResult SetLocalClock(ClockPlatform& platform, TDateTime local_time);

// Takes the system-time privilege out of force without giving it up, so
// that the raise around the clock call in SetLocalClock is its only window:
// for a start that has it in force already (Linux: CAP_SYS_TIME effective,
// as for root or an ambient grant; Windows: a token with
// SeSystemtimePrivilege enabled, as a task's or a service's). Called first
// thing, before any lookup or connection.
// Returns false when the privilege may still be in force.
// Notes: only where the clock call takes a privilege (elsewhere there is
// none: true); a privilege the account lacks counts as success, and so does
// one already disabled. Linux keeps CAP_SYS_TIME permitted, so "is the capability
// permitted?" reads as before.
bool LowerClockPrivilege(ClockPlatform& platform);

// The wall clock now, UTC, in whole seconds since 1970-01-01 00:00
// (rounded down, also before 1970).
int64_t UnixSecondsNow(ClockPlatform& platform);

// The system's text for the error `code` (FormatMessageA into 256
// characters), trimmed of trailing control characters, blanks and full
// stops; empty when the system has none.
std::string SystemMessage(ClockPlatform& platform, uint32_t code);

// Why a clock call failed, in the system's words: the result's own reason
// where it gave one, cut and trimmed as SystemMessage's text is, else
// SystemMessage for its code. Empty when the system has no words for it.
std::string ClockCallFailureText(ClockPlatform& platform, const ClockCallResult& call);

}  // namespace quorvane
