// Linux only: the system's time service, org.freedesktop.timedate1 on the
// system bus (systemd-timedated), which sets the clock for a program that
// holds no CAP_SYS_TIME once polkit has said that its user may. The clock
// backend asks it when its own clock call is refused for want of the
// capability.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// How long a SetTime call may wait for its answer, in microseconds: polkit
// may show its agent's prompt, and a person reads it and types a password.
// Two minutes: longer than systemd-timedated's own wait for polkit (sd-bus's
// 25 s default), so that its answer, with its own text, comes before this
// gives up; long enough for a slow typist; and bounded, so that a prompt
// nobody sees (a locked screen, a run nobody watches) cannot hold the
// program for ever.
inline constexpr uint64_t kTimeServiceWaitMicroseconds = 120'000'000;

struct TimeServiceAnswer {
  enum class Outcome {
    kSet,          // the service set the clock
    kRefused,      // the service (or the bus on its behalf) said no; `text` says why
    kUnreachable,  // no D-Bus client library, or no system bus to ask
  };
  Outcome outcome = Outcome::kUnreachable;
  std::string text;  // the refusal's own text (and its D-Bus error name)
};

// Asks the time service to set the clock to `utc_microseconds` since
// 1970-01-01 00:00 UTC: SetTime(x usec_utc, b relative = false, b interactive
// = true), sent with the flag that allows interactive authorization, so that
// polkit's agent may ask the person at the screen. Waits at most
// `timeout_microseconds` for the answer.
// Notes: loads libsystemd.so.0 (sd-bus) only on the first call, so that a run
// that never asks maps no D-Bus library; the system bus is the one
// DBUS_SYSTEM_BUS_ADDRESS names, otherwise the system's own socket. The
// connection is closed before this returns. "No such service" is a refusal
// (the bus's own text); no library or no bus is kUnreachable.
TimeServiceAnswer SetTimeThroughTimeService(int64_t utc_microseconds,
                                            uint64_t timeout_microseconds);

}  // namespace quorvane
