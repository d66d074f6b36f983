#include "app/run_sequence.h"

namespace quorvane {
namespace {

// The clock call is over, or will not come: from here on nothing may be able
// to set the clock, least of all the box and what the GUI library loads.
void GiveUp(bool (*give_up_clock_privilege)()) {
  if (!give_up_clock_privilege()) {
    throw EClockPrivilegeHeld("The privilege to set the clock could not be given up");
  }
}

}  // namespace

TIdTime* TimeClient = nullptr;

int RunProgram(const std::vector<std::string>& arguments, Windowing& windowing,
               ClockPlatform& clock, bool (*give_up_clock_privilege)()) {
  windowing.SetApplicationTitle(kApplicationTitle);
  // Unguarded: when the socket layer cannot start, this raises straight to
  // the last-chance handler.
  TimeClient = new TIdTime(nullptr, clock);
  // The clean-up region: whatever connection an exchange left open is closed
  // on every way out of the run.
  ConnectionCloser clean_up(*TimeClient);
  TimeClient->SetHost(arguments.empty() ? std::string(kDefaultServer) : arguments.front());

  bool failed = false;
  try {
    TimeClient->SetTimeout(kExchangeTimeout);
    static_cast<void>(TimeClient->ConnectAndReadAll());  // the probe; its text is not needed
    const bool clock_set = TimeClient->SetClockFromServer();
    GiveUp(give_up_clock_privilege);
    windowing.ShowOutcomeBox(clock_set ? kClockSetText : kClockNotSetText);
  } catch (const EClockPrivilegeHeld&) {
    // Not an outcome: no box may be shown at all.
    throw;
  } catch (...) {
    // Whatever went wrong, the user sees only ":o("; the failure is dropped here.
    failed = true;
  }
  if (failed) {
    GiveUp(give_up_clock_privilege);
    windowing.ShowOutcomeBox(kClockNotSetText);
  }
  return 0;
}

}  // namespace quorvane
