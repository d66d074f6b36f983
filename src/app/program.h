// The whole process: start-up of the platform pieces, the run, and the
// reports for failures that escape it.
#pragma once

#include <string>
#include <vector>

#include "platform/clock_platform.h"
#include "platform/clock_privilege.h"
#include "platform/windowing.h"

namespace quorvane {

// Where the platform pieces come from; the first use of each starts it.
struct PlatformPieces {
  Windowing& (*windowing)();
  ClockPlatform& (*clock)();
  // See GiveUpClockPrivilege.
  bool (*give_up_clock_privilege)() = &GiveUpClockPrivilege;
};

inline constexpr PlatformPieces kSystemPieces{&SystemWindowing, &SystemClockPlatform,
                                              &GiveUpClockPrivilege};

// Starts the pieces (windowing first, with its application object), takes
// the clock privilege out of force (LowerClockPrivilege), runs the program
// once with `arguments` (see ProgramArguments) and returns the process exit
// code.
// Notes: a failure while the pieces start shows the run-time error box and
// returns 217; a failure that leaves the run is offered to the system's
// unhandled-exception filter and, unless the filter keeps it, shown in the
// last-chance report; either way the result is then 1, and so it is when the
// privilege cannot be taken out of force (EClockPrivilegeHeld, before any
// lookup). The clock privilege is given up before either report.
int ProgramMain(const std::vector<std::string>& arguments, const PlatformPieces& pieces);

}  // namespace quorvane
