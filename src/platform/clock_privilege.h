// The privilege of setting the clock, beside the clock seam that uses it:
// giving it up once the clock call is over. Backends: win32, linux.
#pragma once

namespace quorvane {

// Gives up, for the rest of the process, the privilege of setting the clock:
// called once the clock call is over or can no longer come, so that nothing
// that runs afterwards (the GUI library and the modules it loads) can raise
// it. Returns false when the process may still hold it.
// Notes: Linux takes CAP_SYS_TIME out of the effective, permitted,
// inheritable and ambient sets, and out of the bounding set where the process
// may change that (root). Windows gives up nothing: the privilege there is the
// account's own, held by every program the account starts, so taking it out
// of this one token would protect nothing. Safe to call more than once.
bool GiveUpClockPrivilege();

}  // namespace quorvane
