// The operating-system calls behind the local clock services.
//
// Each member stands for one Windows API call and keeps its shape, so the
// services above read the same on every system. Backends: win32 (the real
// calls), posix (Linux stand-ins), and the recording fake in the tests.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// The platform's calendar record (SYSTEMTIME). Local or UTC as the caller says.
struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;      // 1-12
  uint16_t wDayOfWeek = 0;  // 0 = Sunday .. 6 = Saturday
  uint16_t wDay = 0;        // 1-31
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// The three fields of TIME_ZONE_INFORMATION the services read. Minutes, with
// UTC = local + bias (positive west of Greenwich).
struct TimeZoneInformation {
  int32_t Bias = 0;
  int32_t StandardBias = 0;
  int32_t DaylightBias = 0;
};

// Results of GetTimeZoneInformation; anything else is failure.
inline constexpr uint32_t kTimeZoneIdUnknown = 0;   // no daylight-saving time in use
inline constexpr uint32_t kTimeZoneIdStandard = 1;  // standard time in force
inline constexpr uint32_t kTimeZoneIdDaylight = 2;  // daylight time in force
inline constexpr uint32_t kTimeZoneIdInvalid = 0xFFFFFFFF;

struct Luid {
  uint32_t LowPart = 0;
  int32_t HighPart = 0;
  friend bool operator==(const Luid&, const Luid&) = default;
};

// TOKEN_PRIVILEGES with exactly one entry: 16 bytes, as the platform lays it out.
struct TokenPrivileges {
  uint32_t PrivilegeCount = 0;
  Luid PrivilegeLuid;
  uint32_t Attributes = 0;
  friend bool operator==(const TokenPrivileges&, const TokenPrivileges&) = default;
};
static_assert(sizeof(TokenPrivileges) == 16);

inline constexpr uint32_t kSePrivilegeEnabled = 2;
inline constexpr uint32_t kTokenAdjustPrivilegesAndQuery = 0x28;  // TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY
inline constexpr uint32_t kPlatformWin32Nt = 2;                   // VER_PLATFORM_WIN32_NT
inline constexpr const char* kSystemTimePrivilegeName = "SeSystemtimePrivilege";

// FILETIME of 1970-01-01 00:00 UTC: 369 years of 100-ns intervals after 1601.
inline constexpr uint64_t kFileTimeOfUnixEpoch = 116'444'736'000'000'000;
inline constexpr uint64_t kFileTimePerSecond = 10'000'000;

using PlatformHandle = void*;

class ClockPlatform {
 public:
  virtual ~ClockPlatform() = default;

  // Returns one of the kTimeZoneId* values.
  virtual uint32_t GetTimeZoneInformation(TimeZoneInformation* info) = 0;
  virtual uint32_t GetLastError() = 0;
  // Puts `code` back as the thread's last error, for a caller that must read
  // a failed call's code after clean-up calls that set their own.
  virtual void SetLastError(uint32_t code) = 0;
  // The system's text for `code` into `buffer` (at most `size` characters,
  // NUL-terminated); returns the count of characters, 0 when there is none.
  virtual uint32_t FormatMessageA(uint32_t code, char* buffer, uint32_t size) = 0;

  // Both return false on failure.
  virtual bool QueryPerformanceFrequency(int64_t* frequency) = 0;
  virtual bool QueryPerformanceCounter(int64_t* count) = 0;
  // Milliseconds since the system started, wrapping at 2^32.
  virtual uint32_t GetTickCount() = 0;
  // The wall clock now, UTC, in 100-ns intervals since 1601-01-01 00:00 UTC
  // (FILETIME). Only --print reads it, to say how far it is from the server.
  virtual void GetSystemTimeAsFileTime(uint64_t* file_time) = 0;

  virtual PlatformHandle GetCurrentProcess() = 0;
  virtual bool OpenProcessToken(PlatformHandle process, uint32_t access, PlatformHandle* token) = 0;
  virtual bool LookupPrivilegeValueA(const char* system_name, const char* privilege_name,
                                    Luid* luid) = 0;
  virtual bool AdjustTokenPrivileges(PlatformHandle token, bool disable_all,
                                     const TokenPrivileges* new_state, uint32_t buffer_length,
                                     TokenPrivileges* previous_state, uint32_t* return_length) = 0;
  virtual void CloseHandle(PlatformHandle handle) = 0;

  // Local wall-clock time. True when the clock was set.
  virtual bool SetLocalTime(const SystemTime& local_time) = 0;
  // The step that the last SetLocalTime returning true gave the clock: the
  // instant set minus the wall clock's reading just before the call, in
  // microseconds (positive: forward). False when the backend does not
  // measure it (Windows, which logs each change of its clock itself).
  virtual bool LastClockStep(int64_t* microseconds) = 0;
  // What else keeps this clock and will undo a step of it (a time daemon),
  // as a few words for a warning before the clock is set; empty when
  // nothing does, when the backend cannot tell (Windows), or when this
  // process could not set the clock anyway.
  virtual std::string OtherTimeKeeper() = 0;

  // dwPlatformId as read once at program start; 0 when that read failed.
  virtual uint32_t PlatformId() = 0;
};

// The real backend of this build, alive for the whole process.
ClockPlatform& SystemClockPlatform();

}  // namespace quorvane
