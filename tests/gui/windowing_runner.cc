// Shows one box through this build's windowing backend, as the program's run
// sequence does: windowing_runner outcome|last-chance|runtime-error TEXT.
// Exits 0 once the box is closed, 3 when showing it failed, 2 on bad usage.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/windowing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: windowing_runner outcome|last-chance|runtime-error TEXT\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    quorvane::Windowing& windowing = quorvane::SystemWindowing();
    windowing.InitializeApplication();
    windowing.SetApplicationTitle("Quorvane v1.2");
    if (mode == "outcome") {
      windowing.ShowOutcomeBox(argv[2]);
    } else if (mode == "last-chance") {
      windowing.ShowLastChanceReport("Application Error", argv[2]);
    } else if (mode == "runtime-error") {
      windowing.ShowRuntimeErrorBox("Error", argv[2]);
    } else {
      return 2;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "windowing_runner: %s\n", failure.what());
    return 3;
  }
  return 0;
}
