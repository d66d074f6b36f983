#include "app/run_sequence.h"

#include <exception>

#include "app/failure_reports.h"

namespace quorvane {
namespace {

// The clock call is over, or will not come: from here on nothing may be able
// to set the clock, least of all the box and what the GUI library loads.
void GiveUp(bool (*give_up_clock_privilege)()) {
  if (!give_up_clock_privilege()) {
    throw EClockPrivilegeHeld("The privilege to set the clock could not be given up");
  }
}

// Why SetClockFromServer gave false: no usable answer, or a clock call the
// system refused, told by the system's text for the code the clock services
// left. Read right after the call, before anything else can set that code.
std::string ClockNotSetReason(const TIdTime& client, ClockPlatform& clock) {
  if (client.LastCount() == 0) return kNoUsableAnswer;
  const uint32_t code = clock.GetLastError();
  const std::string text = SystemMessage(clock, code);
  if (text.empty()) return std::string(kClockRefused) + " (error " + std::to_string(code) + ")";
  return std::string(kClockRefused) + ": " + text;
}

// The line beside a ":o(" box is only a log line: nothing about it may change
// the outcome or the exit code.
void ReportReason(Windowing& windowing, const std::string& server, const std::string& reason) {
  try {
    windowing.ReportFailureReason(FailureReasonLine(server, reason));
  } catch (...) {
    // The box follows all the same.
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
  std::string reason;  // why the clock was not set
  try {
    TimeClient->SetTimeout(kExchangeTimeout);
    static_cast<void>(TimeClient->ConnectAndReadAll());  // the probe; its text is not needed
    const bool clock_set = TimeClient->SetClockFromServer();
    if (!clock_set) reason = ClockNotSetReason(*TimeClient, clock);
    GiveUp(give_up_clock_privilege);
    if (!clock_set) ReportReason(windowing, TimeClient->Host(), reason);
    windowing.ShowOutcomeBox(clock_set ? kClockSetText : kClockNotSetText);
  } catch (const EClockPrivilegeHeld&) {
    // Not an outcome: no box may be shown at all.
    throw;
  } catch (...) {
    // Whatever went wrong, the box shows only ":o("; the failure's own words
    // go to the reason line beside it, and the failure ends here.
    failed = true;
    reason = FailureReason(std::current_exception());
  }
  if (failed) {
    GiveUp(give_up_clock_privilege);
    ReportReason(windowing, TimeClient->Host(), reason);
    windowing.ShowOutcomeBox(kClockNotSetText);
  }
  return 0;
}

}  // namespace quorvane
