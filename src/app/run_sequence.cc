#include "app/run_sequence.h"

namespace quorvane {

TIdTime* TimeClient = nullptr;

namespace {

// The clean-up region: closes whatever connection an exchange left open, on
// every way out of the run.
class CloseConnectionOnExit {
 public:
  explicit CloseConnectionOnExit(TIdTime& client) : client_(client) {}
  CloseConnectionOnExit(const CloseConnectionOnExit&) = delete;
  CloseConnectionOnExit& operator=(const CloseConnectionOnExit&) = delete;
  ~CloseConnectionOnExit() { client_.CloseConnection(); }

 private:
  TIdTime& client_;
};

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, Windowing& windowing,
               ClockPlatform& clock) {
  windowing.SetApplicationTitle(kApplicationTitle);
  // Unguarded: when the socket layer cannot start, this raises straight to
  // the last-chance handler.
  TimeClient = new TIdTime(nullptr, clock);
  CloseConnectionOnExit clean_up(*TimeClient);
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
