// Starting this program again with an administrator's full rights, where the
// system splits an administrator's rights in two (Windows' User Account
// Control: a filtered token for everyday use, a full one after consent).
// Backends: win32 (the token's elevation type, ShellExecuteEx's "runas"),
// posix (no such split: never asked for; the desktop's consent comes from
// the time service instead).
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// TOKEN_ELEVATION_TYPE's three values.
enum class ElevationType {
  kDefault,  // no split: a standard user, UAC off, a service account (LOCAL SERVICE)
  kFull,     // the elevated half of an administrator's rights
  kLimited,  // the filtered half: consent would give the full one
};

// What this process's token says.
struct TokenStanding {
  ElevationType type = ElevationType::kDefault;
  // The token has the clock privilege (SeSystemtimePrivilege), enabled or
  // not.
  bool holds_clock_privilege = false;
};

// The outcome of RunElevated.
struct ElevatedRun {
  bool ran = false;      // the elevated instance started and ended
  int exit_code = 0;     // its exit status, when it ran
  uint32_t error = 0;    // the system's code, when it did not run
};

// The code RunElevated gives when the user declined (ERROR_CANCELLED).
inline constexpr uint32_t kElevationDeclinedCode = 1223;

class Elevation {
 public:
  // Notes: a token that cannot be read counts as kDefault without the
  // privilege (nothing is asked).
  virtual TokenStanding Standing() = 0;

  // Starts `program` with `parameters` (its command line after its name)
  // elevated, which may ask the user first, and waits until it has ended.
  virtual ElevatedRun RunElevated(const std::string& program, const std::string& parameters) = 0;

 protected:
  // Never destroyed through the interface. Not virtual, so that a backend
  // with nothing to hold is a constant with nothing to run at the start or
  // the end of the process: a console run costs what it did.
  ~Elevation() = default;
};

// The real backend of this build.
Elevation& SystemElevation();

}  // namespace quorvane
