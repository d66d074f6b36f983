// Starts a program with a command line of the test's choosing, byte for byte,
// which `wine PROGRAM ARGS...` cannot give (wine quotes each argument itself):
//   QUORVANE_LAUNCH_LINE=LINE command_line_launcher PROGRAM.EXE
// Waits for the program and exits with its exit code; 2 on bad usage, 3 when
// the program cannot be started.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* line = std::getenv("QUORVANE_LAUNCH_LINE");
  if (argc != 2 || line == nullptr) {
    std::fprintf(stderr, "usage: QUORVANE_LAUNCH_LINE=LINE command_line_launcher PROGRAM.EXE\n");
    return 2;
  }
  std::string writable = line;  // CreateProcessA may write to the line
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(argv[1], writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "CreateProcessA failed: %lu\n", GetLastError());
    return 3;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);  // the test's own bound ends a hung run
  DWORD code = 3;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
