// Windows backend of the clock platform: each member is the Windows API call
// of the same name, with the records copied field by field.
#include "platform/clock_platform.h"
#include "platform/win32/windows_api.h"

namespace quorvane {
namespace {

static_assert(sizeof(TOKEN_PRIVILEGES) == sizeof(TokenPrivileges));

// 0 when the version query fails, as on a system that has none.
uint32_t ReadPlatformId() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!::GetVersionExA(&version)) return 0;
  return version.dwPlatformId;
}

// Read once, while the program starts.
const uint32_t platform_id_at_start_up = ReadPlatformId();

TOKEN_PRIVILEGES ToWindows(const TokenPrivileges& privileges) {
  TOKEN_PRIVILEGES result{};
  result.PrivilegeCount = privileges.PrivilegeCount;
  result.Privileges[0].Luid.LowPart = privileges.PrivilegeLuid.LowPart;
  result.Privileges[0].Luid.HighPart = privileges.PrivilegeLuid.HighPart;
  result.Privileges[0].Attributes = privileges.Attributes;
  return result;
}

TokenPrivileges FromWindows(const TOKEN_PRIVILEGES& privileges) {
  TokenPrivileges result;
  result.PrivilegeCount = privileges.PrivilegeCount;
  result.PrivilegeLuid.LowPart = privileges.Privileges[0].Luid.LowPart;
  result.PrivilegeLuid.HighPart = privileges.Privileges[0].Luid.HighPart;
  result.Attributes = privileges.Privileges[0].Attributes;
  return result;
}

class Win32ClockPlatform final : public ClockPlatform {
 public:
  uint32_t GetTimeZoneInformation(TimeZoneInformation* info) override {
    TIME_ZONE_INFORMATION zone{};
    DWORD result = ::GetTimeZoneInformation(&zone);
    info->Bias = zone.Bias;
    info->StandardBias = zone.StandardBias;
    info->DaylightBias = zone.DaylightBias;
    return result;
  }

  uint32_t GetLastError() override { return ::GetLastError(); }
  void SetLastError(uint32_t code) override { ::SetLastError(code); }

  // IGNORE_INSERTS as well: a text with inserts and no argument array would
  // otherwise be read through a null pointer.
  uint32_t FormatMessageA(uint32_t code, char* buffer, uint32_t size) override {
    return ::FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, buffer, size, nullptr);
  }

  bool QueryPerformanceFrequency(int64_t* frequency) override {
    LARGE_INTEGER value;
    if (!::QueryPerformanceFrequency(&value)) return false;
    *frequency = value.QuadPart;
    return true;
  }

  bool QueryPerformanceCounter(int64_t* count) override {
    LARGE_INTEGER value;
    if (!::QueryPerformanceCounter(&value)) return false;
    *count = value.QuadPart;
    return true;
  }

  uint32_t GetTickCount() override { return ::GetTickCount(); }

  void GetSystemTimeAsFileTime(uint64_t* file_time) override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    *file_time = uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
  }

  PlatformHandle GetCurrentProcess() override { return ::GetCurrentProcess(); }

  bool OpenProcessToken(PlatformHandle process, uint32_t access, PlatformHandle* token) override {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(process, access, &opened)) return false;
    *token = opened;
    return true;
  }

  bool LookupPrivilegeValueA(const char* system_name, const char* privilege_name,
                             Luid* luid) override {
    LUID value{};
    if (!::LookupPrivilegeValueA(system_name, privilege_name, &value)) return false;
    luid->LowPart = value.LowPart;
    luid->HighPart = value.HighPart;
    return true;
  }

  bool AdjustTokenPrivileges(PlatformHandle token, bool disable_all,
                             const TokenPrivileges* new_state, uint32_t /*buffer_length*/,
                             TokenPrivileges* previous_state, uint32_t* return_length) override {
    TOKEN_PRIVILEGES new_windows{};
    if (new_state != nullptr) new_windows = ToWindows(*new_state);
    // The system writes the previous state into this record, not into the
    // caller's: the length passed on is this record's size, whatever the
    // caller says of its own buffer.
    TOKEN_PRIVILEGES previous_windows{};
    DWORD length = 0;
    BOOL ok = ::AdjustTokenPrivileges(
        token, disable_all ? TRUE : FALSE, new_state != nullptr ? &new_windows : nullptr,
        previous_state != nullptr ? static_cast<DWORD>(sizeof previous_windows) : 0,
        previous_state != nullptr ? &previous_windows : nullptr,
        return_length != nullptr ? &length : nullptr);
    if (previous_state != nullptr) *previous_state = FromWindows(previous_windows);
    if (return_length != nullptr) *return_length = length;
    return ok != FALSE;
  }

  void CloseHandle(PlatformHandle handle) override { ::CloseHandle(handle); }

  bool SetLocalTime(const SystemTime& local_time) override {
    SYSTEMTIME record{};
    record.wYear = local_time.wYear;
    record.wMonth = local_time.wMonth;
    record.wDayOfWeek = local_time.wDayOfWeek;
    record.wDay = local_time.wDay;
    record.wHour = local_time.wHour;
    record.wMinute = local_time.wMinute;
    record.wSecond = local_time.wSecond;
    record.wMilliseconds = local_time.wMilliseconds;
    return ::SetLocalTime(&record) != FALSE;
  }

  // Windows writes every change of its clock to the System log itself
  // (Kernel-General, event 1, old and new time), so the program says
  // nothing of the step. W32Time keeps the clock in sync on many machines;
  // telling whether it will undo a step would take its service's state and
  // settings, which this does not read.
  bool LastClockStep(int64_t*) override { return false; }
  std::string OtherTimeKeeper() override { return {}; }

  uint32_t PlatformId() override { return platform_id_at_start_up; }
};

}  // namespace

ClockPlatform& SystemClockPlatform() {
  static Win32ClockPlatform platform;
  return platform;
}

}  // namespace quorvane
