// Linux only: whether this process could still set the clock, for the code
// that must not run while it can (the GTK box plugin), and whether a refused
// clock call may go to the system's time service instead.
#pragma once

namespace quorvane {

// True while CAP_SYS_TIME is in the effective, permitted, inheritable or
// ambient set of the calling thread, and when the sets cannot be read.
// Notes: the bounding set does not count; it only limits what a later exec
// of a file with capabilities may gain.
bool HoldsClockCapability();

// True when CAP_SYS_TIME is not in the permitted set of the calling thread
// (no file capability, no ambient set: the process can never raise it), while
// the bounding set still holds it. Then a refused clock call may be handed to
// the system's time service, where polkit decides.
// Notes: a bounding set without CAP_SYS_TIME says that whoever started the
// process (`setpriv --bounding-set -sys_time`, a unit's
// CapabilityBoundingSet=, a container) meant it never to set the clock: such
// a process does not ask a service to do it instead. False when the sets
// cannot be read.
bool MayAskTimeService();

}  // namespace quorvane
