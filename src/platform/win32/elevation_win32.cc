// Windows backend of the elevation services: the process token's elevation
// type and privileges (advapi32), and the elevated start through the shell's
// "runas" verb, which shows UAC's consent prompt (shell32).
#include <string>
#include <vector>

#include "platform/elevation.h"
#include "platform/win32/windows_api.h"

#include <shellapi.h>

namespace quorvane {
namespace {

using UniqueKernelHandle = UniqueHandle<HANDLE, &CloseHandle>;

bool HoldsPrivilege(HANDLE token, const char* name) {
  LUID wanted{};
  if (!LookupPrivilegeValueA(nullptr, name, &wanted)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& luid = privileges->Privileges[i].Luid;
    if (luid.LowPart == wanted.LowPart && luid.HighPart == wanted.HighPart) return true;
  }
  return false;
}

class Win32Elevation final : public Elevation {
 public:
  TokenStanding Standing() override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    UniqueKernelHandle token(raw);
    TokenStanding standing;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size)) {
      standing.type = type == TokenElevationTypeFull      ? ElevationType::kFull
                      : type == TokenElevationTypeLimited ? ElevationType::kLimited
                                                          : ElevationType::kDefault;
    }
    standing.holds_clock_privilege = HoldsPrivilege(token.get(), "SeSystemtimePrivilege");
    return standing;
  }

  ElevatedRun RunElevated(const std::string& program, const std::string& parameters) override {
    SHELLEXECUTEINFOA run{};
    run.cbSize = sizeof run;
    // The process handle, to wait for it; no message box of the shell's own
    // on a failure (the run shows ":o(" and says why); the start finished
    // before the call returns.
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    run.lpVerb = "runas";
    run.lpFile = program.c_str();
    run.lpParameters = parameters.c_str();
    run.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&run)) return {.ran = false, .exit_code = 0, .error = GetLastError()};
    if (run.hProcess == nullptr) {
      return {.ran = false, .exit_code = 0, .error = ERROR_INVALID_HANDLE};
    }
    UniqueKernelHandle process(run.hProcess);
    // As long as the elevated run takes: it is bounded by its own limits and
    // by whoever closes its box.
    DWORD status = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &status)) {
      return {.ran = false, .exit_code = 0, .error = GetLastError()};
    }
    return {.ran = true, .exit_code = static_cast<int>(status), .error = 0};
  }
};

constinit Win32Elevation g_elevation;

}  // namespace

Elevation& SystemElevation() { return g_elevation; }

}  // namespace quorvane
