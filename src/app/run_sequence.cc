#include "app/run_sequence.h"

namespace quorvane {

TIdTime* TimeClient = nullptr;

int RunProgram(const std::vector<std::string>& arguments, Windowing& windowing,
               ClockPlatform& clock) {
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
    windowing.ShowOutcomeBox(TimeClient->SetClockFromServer() ? kClockSetText : kClockNotSetText);
  } catch (...) {
    // Whatever went wrong, the user sees only ":o("; the failure is dropped here.
    failed = true;
  }
  if (failed) windowing.ShowOutcomeBox(kClockNotSetText);
  return 0;
}

}  // namespace quorvane
