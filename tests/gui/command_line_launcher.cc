// Starts a program with a command line of the test's choosing, byte for byte,
// which `wine PROGRAM ARGS...` cannot give (wine quotes each argument itself):
//   QUORVANE_LAUNCH_LINE=LINE [QUORVANE_LAUNCH_STATION=NAME]
//       command_line_launcher PROGRAM.EXE
// With QUORVANE_LAUNCH_STATION, the program starts on a desktop of a new
// window station of that name, which is not visible: where a service or a
// task run whether the user is logged on or not finds itself.
// Waits for the program and exits with its exit code; 2 on bad usage, 3 when
// the program cannot be started, 4 when the window station cannot be made or
// is visible.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A new window station NAME with a desktop "Default"; returns the desktop's
// full name for STARTUPINFO, empty on failure. Both stay open until exit.
std::string MakeUnseenDesktop(const std::string& name) {
  HWINSTA own = GetProcessWindowStation();
  HWINSTA station = CreateWindowStationA(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
  if (station == nullptr) {
    std::fprintf(stderr, "CreateWindowStationA failed: %lu\n", GetLastError());
    return {};
  }
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) ||
      (flags.dwFlags & WSF_VISIBLE) != 0) {
    std::fprintf(stderr, "the window station %s is visible, or its flags unknown\n",
                 name.c_str());
    return {};
  }
  // A desktop is made on the calling process's window station.
  if (!SetProcessWindowStation(station)) {
    std::fprintf(stderr, "SetProcessWindowStation failed: %lu\n", GetLastError());
    return {};
  }
  HDESK desktop = CreateDesktopA("Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  const DWORD error = GetLastError();
  SetProcessWindowStation(own);
  if (desktop == nullptr) {
    std::fprintf(stderr, "CreateDesktopA failed: %lu\n", error);
    return {};
  }
  return name + "\\Default";
}

}  // namespace

int main(int argc, char** argv) {
  const char* line = std::getenv("QUORVANE_LAUNCH_LINE");
  if (argc != 2 || line == nullptr) {
    std::fprintf(stderr,
                 "usage: QUORVANE_LAUNCH_LINE=LINE [QUORVANE_LAUNCH_STATION=NAME]"
                 " command_line_launcher PROGRAM.EXE\n");
    return 2;
  }
  std::string writable = line;  // CreateProcessA may write to the line
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  std::string desktop;
  if (const char* station = std::getenv("QUORVANE_LAUNCH_STATION")) {
    desktop = MakeUnseenDesktop(station);
    if (desktop.empty()) return 4;
    startup.lpDesktop = desktop.data();
  }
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
