// Linux only: the system's time service, org.freedesktop.timedate1 on the
// system bus (systemd-timedated), which sets the clock for a program that
// holds no CAP_SYS_TIME once polkit has said that its user may. The clock
// backend asks it when its own clock call is refused for want of the
// capability.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// How long the whole conversation with the bus may take, in microseconds:
// from the first contact (connecting, authenticating, Hello) to SetTime's
// answer. polkit may show its agent's prompt, and a person reads it and
// types a password. Two minutes: longer than systemd-timedated's own wait
// for polkit (sd-bus's 25 s default), so that its answer, with its own
// text, comes before this gives up; long enough for a slow typist; and
// bounded, so that a prompt nobody sees (a locked screen, a run nobody
// watches) or a bus that never answers cannot hold the program for ever.
// sd-bus gives up on a handshake after its own 90 s, within this.
inline constexpr uint64_t kTimeServiceWaitMicroseconds = 120'000'000;

// The reasons this client gives of its own, after "Cannot set the clock:
// <the clock call's refusal>; " on the reason line (see TimeServiceAnswer).
inline constexpr const char* kNoDbusLibrary =
    "no D-Bus library to ask the time service (libsystemd.so.0)";
inline constexpr const char* kNoSystemBus = "no system bus to ask the time service";
inline constexpr const char* kNoAnswerFromBus = "no answer from the system bus";
inline constexpr const char* kNoAnswerFromService = "no answer from the time service";

struct TimeServiceAnswer {
  enum class Outcome {
    kSet,          // the service set the clock
    kRefused,      // the service (or the bus on its behalf) said no; `text` says why
    kUnreachable,  // no D-Bus client library, or no system bus to ask; `text` says which
    kNoAnswer,     // nothing came within the limit; `text` says from whom
  };
  Outcome outcome = Outcome::kUnreachable;
  // kRefused: "SetTime of org.freedesktop.timedate1: <the service's text>
  // (<its D-Bus error name>)". Otherwise one of the texts above, kNoSystemBus
  // with the address and the system's text in brackets.
  std::string text;
};

// Asks the time service to step the clock by `step_microseconds` (the
// wanted instant minus CLOCK_REALTIME read just before): SetTime(x usec,
// b relative = true, b interactive = true), sent with the flag that allows
// interactive authorization, so that polkit's agent may ask the person at
// the screen. systemd-timedated adds the step to the clock when it sets it,
// after polkit has answered, so the time spent at a prompt does not shift
// the instant. The whole conversation takes at most `limit_microseconds`.
// Notes: loads libsystemd.so.0 (sd-bus) only on the first call, so that a run
// that never asks maps no D-Bus library; the system bus is the one
// DBUS_SYSTEM_BUS_ADDRESS names (ignored in a set-capability process, as
// sd-bus ignores it), otherwise the system's own socket. A signal that
// interrupts the wait is waited through. The connection is closed, without
// waiting for anything still unsent, before this returns. "No such service"
// is a refusal (the bus's own text).
TimeServiceAnswer SetTimeThroughTimeService(int64_t step_microseconds,
                                            uint64_t limit_microseconds);

}  // namespace quorvane
