#include "app/run_sequence.h"

#include <exception>

#include "app/command_line.h"
#include "app/failure_reports.h"
#include "app/options.h"
#include "platform/process.h"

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

// The line beside a ":o(" box, and the notes, are only log lines: nothing
// about them may change the outcome or the exit code. Where the texts are in
// the ANSI code page (Windows) the reason line goes to the event log, and is
// escaped for it.
void ReportReason(Windowing& windowing, const std::string& server, const std::string& reason) {
  try {
    windowing.ReportFailureReason(
        FailureReasonLine(server, reason, TextIsInAnsiCodePage() ? &IsLeadByte : nullptr));
  } catch (...) {
    // The box follows all the same.
  }
}

void ReportNote(Windowing& windowing, const std::string& line) {
  try {
    windowing.ReportNote(line);
  } catch (...) {
    // As above.
  }
}

// Unguarded: when the socket layer cannot start, this raises straight to
// the last-chance handler.
void CreateTimeClient(ClockPlatform& clock, const ProgramOptions& options) {
  TimeClient = new TIdTime(nullptr, clock);
  TimeClient->SetHost(options.server.value_or(kDefaultServer));
}

// --print: the probe and the exchange as for setting the clock, and no clock
// call. Nothing that could set the clock is held by then: the privilege goes
// before the socket layer starts and before the lookup.
int PrintServerTime(const ProgramOptions& options, Windowing& windowing, ClockPlatform& clock,
                    bool (*give_up_clock_privilege)()) {
  GiveUp(give_up_clock_privilege);
  CreateTimeClient(clock, options);
  ConnectionCloser clean_up(*TimeClient);
  std::string reason;
  try {
    TimeClient->SetTimeout(kExchangeTimeout);
    static_cast<void>(TimeClient->ConnectAndReadAll());
    if (const std::optional<int64_t> server_time = TimeClient->ComputeUtcSeconds()) {
      windowing.ShowMessage(PrintedTimeLine(*server_time, UnixSecondsNow(clock)) + "\n",
                            Windowing::MessageKind::kAnswer);
      return 0;
    }
    reason = kNoUsableAnswer;
  } catch (...) {
    reason = FailureReason(std::current_exception());
  }
  ReportReason(windowing, TimeClient->Host(), reason);
  // Where the time would have been, and as a script reads it: not in a box.
  windowing.ShowMessage(std::string(kClockNotSetText) + "\n", Windowing::MessageKind::kAnswer);
  return kNotDoneExitCode;
}

// The run made by an elevated instance (AsksForElevation): this one sets
// nothing, and says why when that instance cannot be started.
int RunElevated(const std::vector<std::string>& arguments, const ProgramOptions& options,
                Windowing& windowing, ClockPlatform& clock, Elevation& elevation,
                bool (*give_up_clock_privilege)()) {
  GiveUp(give_up_clock_privilege);
  const ElevatedRun run =
      elevation.RunElevated(ExecutablePath(), JoinCommandLine(arguments, &IsLeadByte));
  if (run.ran) return run.exit_code;
  std::string reason = kElevationDeclined;
  if (run.error != kElevationDeclinedCode) {
    const std::string text = SystemMessage(clock, run.error);
    reason = text.empty() ? std::string(kElevationFailed) + " (error " +
                                std::to_string(run.error) + ")"
                          : std::string(kElevationFailed) + ": " + text;
  }
  ReportReason(windowing, options.server.value_or(kDefaultServer), reason);
  windowing.ShowOutcomeBox(kClockNotSetText);
  return options.exit_code ? kNotDoneExitCode : 0;
}

}  // namespace

TIdTime* TimeClient = nullptr;

bool AsksForElevation(RunMode mode, const TokenStanding& standing) {
  return mode == RunMode::kSetClock && standing.type == ElevationType::kLimited &&
         !standing.holds_clock_privilege;
}

int RunProgram(const std::vector<std::string>& arguments, Windowing& windowing,
               ClockPlatform& clock, bool (*give_up_clock_privilege)(), Elevation& elevation) {
  windowing.SetApplicationTitle(kApplicationTitle);
  // Read before anything is looked up: an option is never a host name.
  const ProgramOptions options = ParseOptions(arguments, SlashQuestionHelps());
  switch (options.mode) {
    case RunMode::kHelp:
    case RunMode::kVersion:
      GiveUp(give_up_clock_privilege);
      windowing.ShowMessage(options.mode == RunMode::kHelp ? HelpText() : VersionText(),
                            Windowing::MessageKind::kAnswer);
      return 0;
    case RunMode::kUsageError:
      GiveUp(give_up_clock_privilege);
      windowing.ShowMessage(UsageErrorText(options.unknown_option),
                            Windowing::MessageKind::kUsageError);
      return kNotDoneExitCode;
    case RunMode::kPrint:
      return PrintServerTime(options, windowing, clock, give_up_clock_privilege);
    case RunMode::kSetClock:
      if (AsksForElevation(options.mode, elevation.Standing())) {
        return RunElevated(arguments, options, windowing, clock, elevation,
                           give_up_clock_privilege);
      }
      break;
  }

  CreateTimeClient(clock, options);
  // The clean-up region: whatever connection an exchange left open is closed
  // on every way out of the run.
  ConnectionCloser clean_up(*TimeClient);

  bool failed = false;
  std::string reason;  // why the clock was not set
  try {
    TimeClient->SetTimeout(kExchangeTimeout);
    static_cast<void>(TimeClient->ConnectAndReadAll());  // the probe; its text is not needed
    // Said before the step, which is made all the same: setting the clock
    // is what the run was asked to do.
    if (const std::string keeper = clock.OtherTimeKeeper(); !keeper.empty()) {
      ReportNote(windowing, WarningLine(keeper));
    }
    const bool clock_set = TimeClient->SetClockFromServer();
    if (!clock_set) reason = ClockNotSetReason(*TimeClient, clock);
    GiveUp(give_up_clock_privilege);
    int64_t step = 0;
    if (!clock_set) {
      ReportReason(windowing, TimeClient->Host(), reason);
    } else if (clock.LastClockStep(&step)) {
      ReportNote(windowing, ClockSteppedLine(TimeClient->Host(), step));
    }
    windowing.ShowOutcomeBox(clock_set ? kClockSetText : kClockNotSetText);
    if (clock_set) return 0;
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
  // The status follows the box: a ":o)" box that failed ended in ":o(".
  return options.exit_code ? kNotDoneExitCode : 0;
}

}  // namespace quorvane
