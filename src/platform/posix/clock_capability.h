// Linux only: whether this process could still set the clock, for the code
// that must not run while it can (the GTK box plugin).
#pragma once

namespace quorvane {

// True while CAP_SYS_TIME is in the effective, permitted, inheritable or
// ambient set of the calling thread, and when the sets cannot be read.
// Notes: the bounding set does not count; it only limits what a later exec
// of a file with capabilities may gain.
bool HoldsClockCapability();

}  // namespace quorvane
