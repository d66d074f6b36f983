#include "app/program.h"

#include <exception>

#include "app/failure_reports.h"
#include "app/run_sequence.h"
#include "clock/local_clock.h"
#include "platform/process.h"

namespace quorvane {
namespace {

int ReportStartUpFailure(Windowing* windowing, const std::exception_ptr& failure) {
  FailureFacts facts = FactsOf(failure);
  // Without a windowing layer there is nowhere to show the box.
  if (windowing != nullptr) {
    try {
      windowing->ShowRuntimeErrorBox(
          kRuntimeErrorCaption,
          RuntimeErrorText(kExceptionRuntimeError, LocateCode(facts.address).offset));
    } catch (...) {
      // The box was the last thing to try; the exit code still tells.
    }
  }
  return kExceptionRuntimeError;
}

int ReportLastChance(Windowing& windowing, const std::exception_ptr& failure) {
  FailureFacts facts = FactsOf(failure);
  if (OfferToSystemFilter(facts.address) == FilterVerdict::kKept) return kLastChanceExitCode;
  CodeLocation where = LocateCode(facts.address);
  try {
    windowing.ShowLastChanceReport(kLastChanceCaption,
                                   LastChanceReportText(facts.class_name, where.module_file_name,
                                                        where.offset, facts.message));
  } catch (...) {
    // Nothing is left to report a failed report with.
  }
  return kLastChanceExitCode;
}

}  // namespace

int ProgramMain(const std::vector<std::string>& arguments, const PlatformPieces& pieces) {
  Windowing* windowing = nullptr;
  ClockPlatform* clock = nullptr;
  try {
    windowing = &pieces.windowing();
    windowing->InitializeApplication();
    clock = &pieces.clock();
  } catch (...) {
    // Should this fail, the windowing layer keeps to the console.
    static_cast<void>(pieces.give_up_clock_privilege());
    return ReportStartUpFailure(windowing, std::current_exception());
  }
  try {
    // A start that has the privilege in force already (root, an ambient
    // grant, a task's token) would otherwise hold it through the lookup, the
    // modules that loads, and both exchanges.
    if (!LowerClockPrivilege(*clock)) {
      throw EClockPrivilegeHeld("The privilege to set the clock could not be taken out of force");
    }
    return RunProgram(arguments, *windowing, *clock, pieces.give_up_clock_privilege);
  } catch (...) {
    // The run's clean-up (CloseConnection) has already run while unwinding.
    // The run may have left before it gave the privilege up.
    static_cast<void>(pieces.give_up_clock_privilege());
    return ReportLastChance(*windowing, std::current_exception());
  }
}

}  // namespace quorvane
