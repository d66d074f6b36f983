// One run of the program: configure the single time client, probe the
// server, set the clock, and show the outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/clock_platform.h"
#include "platform/clock_privilege.h"
#include "platform/elevation.h"
#include "platform/windowing.h"
#include "rtl/exception.h"
#include "timeclient/id_time.h"

namespace quorvane {

inline constexpr const char* kApplicationTitle = "Quorvane v1.2";
// Used when the command line names no server. NIST asks for no more than one
// query every 4 seconds; a run makes two connections back to back.
inline constexpr const char* kDefaultServer = "time.nist.gov";
inline constexpr const char* kClockSetText = ":o)";
inline constexpr const char* kClockNotSetText = ":o(";
// The reasons beside a ":o(" box that no exception carries.
inline constexpr const char* kNoUsableAnswer =
    "No usable answer (fewer than 4 bytes, or a count of 0)";
inline constexpr const char* kClockRefused = "Cannot set the clock";
// The user said no to the elevated start (see AsksForElevation); the other
// reason heads the system's text for why it could not be made.
inline constexpr const char* kElevationDeclined = "Elevation declined";
inline constexpr const char* kElevationFailed = "Cannot start elevated";
// Milliseconds each read of the clock-setting exchange may wait; replaces the
// client's default of 2500.
inline constexpr int32_t kExchangeTimeout = 2000;

// The privilege of setting the clock could not be given up (see RunProgram).
QUORVANE_EXCEPTION_CLASS(EClockPrivilegeHeld, Exception);

// Whether a run in `mode` is made by an elevated instance of the program
// rather than by this one: only one that sets the clock, whose token lacks
// the clock privilege but is the filtered half of an administrator's rights
// (UAC), which consent would make whole. --print, --help, --version and a
// usage error never ask; neither does a standard user (the clock call is
// refused, as it always was), an elevated administrator, nor an account
// that holds the privilege (LOCAL SERVICE, the scheduled task's).
bool AsksForElevation(RunMode mode, const TokenStanding& standing);

// The program's only time client: created by RunProgram without an owner and
// never destroyed; the end of the process releases it.
extern TIdTime* TimeClient;

// Runs the program once, from the application title to the final
// CloseConnection, with `arguments` already split (empty entries gone) and
// read by ParseOptions; the first operand, if any, names the server.
// `give_up_clock_privilege` (see GiveUpClockPrivilege) runs right after the
// clock call, or once the run knows it will make none, and before any box.
// --help, --version and an unknown option give the privilege up, show their
// text (ShowMessage) and start nothing else: no socket layer, no lookup.
// --print gives it up before the socket layer starts, makes the probe and
// the exchange, and shows PrintedTimeLine, or the reason line and ":o(" as a
// message (not a box); it never calls the clock.
// Returns the exit code: 0 whatever the outcome; with --exit-code 0 only
// after a ":o)" box and kNotDoneExitCode after ":o("; kNotDoneExitCode for
// an unknown option and for a --print without a time.
// Notes: any failure from the exchange timeout onwards, including one while
// the ":o)" box is shown, ends in the ":o(" box. Every ":o(" box comes right
// after a line that names the server and says why (ReportFailureReason): the
// failure's message, kNoUsableAnswer, or kClockRefused with the system's text
// for the clock call's error; that line never changes the outcome. Notes
// (ReportNote), which never change it either: before the clock-setting
// exchange, a WarningLine when the clock platform names another keeper of
// the clock (the clock is set all the same); after a clock that was set, once
// the privilege is gone and before the box, ClockSteppedLine with the step the
// platform measured, where it measures one. A failure
// outside that region (creating the client, which starts the socket layer;
// showing ":o(") leaves as an exception, after CloseConnection has run where
// the client exists.
// So does a privilege that could not be given up (EClockPrivilegeHeld): no
// outcome box is shown then, whatever the clock call did.
// Where AsksForElevation holds (`elevation`'s standing), the run gives the
// privilege up and, before the socket layer starts or anything is looked
// up, starts this executable elevated with the same arguments
// (JoinCommandLine), waits for it and returns its exit status: the prompt
// comes before the exchange, so the time spent at it never shifts the
// instant set. When that start is declined or fails, the reason line says
// so (kElevationDeclined; kElevationFailed with the system's text) and the
// ":o(" box follows, with the exit code of any ":o(".
int RunProgram(const std::vector<std::string>& arguments, Windowing& windowing,
               ClockPlatform& clock, bool (*give_up_clock_privilege)() = &GiveUpClockPrivilege,
               Elevation& elevation = SystemElevation());

}  // namespace quorvane
