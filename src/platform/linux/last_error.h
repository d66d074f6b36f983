// Linux only: the clock backend's stand-in for the thread's last-error code,
// shared by its files.
#pragma once

namespace quorvane {

// Records `code` (an errno value) as the calling thread's last-error code,
// which GetLastError reports. Like the last-error code on Windows it is set
// by the failing call itself, so that nothing the caller does in between can
// overwrite it.
void SetClockLastError(int code);

}  // namespace quorvane
