// A clock platform that only records. Every call is appended to `calls` by
// name; results come from the public fields, and any call can be made to fail.
// Ticks move only when a test moves them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock_platform.h"

namespace quorvane::testing {

class FakeClockPlatform : public ClockPlatform {
 public:
  // Scripted results.
  uint32_t time_zone_result = kTimeZoneIdUnknown;
  TimeZoneInformation time_zone;
  uint32_t last_error = 0;
  std::string message_text;  // what FormatMessage yields for any code
  bool frequency_ok = true;
  int64_t frequency = 1000;  // counts per second
  bool counter_ok = true;
  int64_t counter = 0;
  uint32_t tick_count = 0;
  uint64_t system_file_time = kFileTimeOfUnixEpoch;  // the wall clock, UTC
  // When set, each performance-counter read returns the next value (the last
  // one repeats); lets a test script the two readings of one exchange.
  std::vector<int64_t> counter_script;
  uint32_t platform_id = kPlatformWin32Nt;
  bool open_token_ok = true;
  bool lookup_ok = true;
  Luid privilege_luid{20, 0};
  bool adjust_ok = true;            // first adjustment (enable)
  bool restore_ok = true;           // later adjustments
  TokenPrivileges reported_previous{1, {20, 0}, 0};  // "was disabled"
  bool set_local_time_ok = true;
  uint32_t set_local_time_error = 0;  // the last error a failing SetLocalTime sets, if not 0
  // LastClockStep's answer, when set; OtherTimeKeeper's. Neither is a
  // call of the recorded sequence: they only read what the backend knows.
  std::optional<int64_t> clock_step_microseconds;
  std::string other_time_keeper;

  // What happened.
  std::vector<std::string> calls;
  std::vector<SystemTime> set_times;
  std::vector<TokenPrivileges> adjusted_to;  // new_state of each adjustment
  uint32_t last_format_code = 0;
  int open_tokens = 0;  // opened minus closed

  PlatformHandle token_handle() { return &token_storage_; }

  uint32_t GetTimeZoneInformation(TimeZoneInformation* info) override {
    calls.push_back("GetTimeZoneInformation");
    *info = time_zone;
    return time_zone_result;
  }
  uint32_t GetLastError() override {
    calls.push_back("GetLastError");
    return last_error;
  }
  void SetLastError(uint32_t code) override {
    calls.push_back("SetLastError");
    last_error = code;
  }
  uint32_t FormatMessageA(uint32_t code, char* buffer, uint32_t size) override {
    calls.push_back("FormatMessageA");
    last_format_code = code;
    if (message_text.empty() || size == 0) return 0;
    size_t n = message_text.size() < size - 1 ? message_text.size() : size - 1;
    std::memcpy(buffer, message_text.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
  }
  bool QueryPerformanceFrequency(int64_t* value) override {
    calls.push_back("QueryPerformanceFrequency");
    *value = frequency;
    return frequency_ok;
  }
  bool QueryPerformanceCounter(int64_t* value) override {
    calls.push_back("QueryPerformanceCounter");
    if (!counter_script.empty()) {
      counter = counter_script.front();
      if (counter_script.size() > 1) counter_script.erase(counter_script.begin());
    }
    *value = counter;
    return counter_ok;
  }
  uint32_t GetTickCount() override {
    calls.push_back("GetTickCount");
    return tick_count;
  }
  void GetSystemTimeAsFileTime(uint64_t* file_time) override {
    calls.push_back("GetSystemTimeAsFileTime");
    *file_time = system_file_time;
  }
  PlatformHandle GetCurrentProcess() override {
    calls.push_back("GetCurrentProcess");
    return &process_storage_;
  }
  bool OpenProcessToken(PlatformHandle process, uint32_t access, PlatformHandle* token) override {
    calls.push_back("OpenProcessToken");
    if (process != &process_storage_ || access != kTokenAdjustPrivilegesAndQuery ||
        !open_token_ok) {
      return false;
    }
    *token = token_handle();
    ++open_tokens;
    return true;
  }
  bool LookupPrivilegeValueA(const char* system_name, const char* privilege_name,
                            Luid* luid) override {
    calls.push_back("LookupPrivilegeValueA");
    if (system_name != nullptr || std::string(privilege_name) != kSystemTimePrivilegeName ||
        !lookup_ok) {
      return false;
    }
    *luid = privilege_luid;
    return true;
  }
  bool AdjustTokenPrivileges(PlatformHandle token, bool disable_all,
                             const TokenPrivileges* new_state, uint32_t buffer_length,
                             TokenPrivileges* previous_state, uint32_t* return_length) override {
    calls.push_back("AdjustTokenPrivileges");
    bool first = adjusted_to.empty();
    adjusted_to.push_back(*new_state);
    if (token != token_handle() || disable_all || buffer_length != sizeof(TokenPrivileges)) {
      return false;
    }
    if (!(first ? adjust_ok : restore_ok)) return false;
    if (previous_state != nullptr) *previous_state = reported_previous;
    if (return_length != nullptr) *return_length = sizeof(TokenPrivileges);
    privilege_enabled = new_state->Attributes == kSePrivilegeEnabled;
    // As Windows' own does on success: ERROR_SUCCESS, whatever was there.
    last_error = 0;
    return true;
  }
  void CloseHandle(PlatformHandle handle) override {
    calls.push_back("CloseHandle");
    if (handle == token_handle()) --open_tokens;
  }
  bool SetLocalTime(const SystemTime& local_time) override {
    calls.push_back(privilege_enabled ? "SetLocalTime(privileged)" : "SetLocalTime");
    set_times.push_back(local_time);
    if (!set_local_time_ok && set_local_time_error != 0) last_error = set_local_time_error;
    return set_local_time_ok;
  }
  bool LastClockStep(int64_t* microseconds) override {
    if (!clock_step_microseconds) return false;
    *microseconds = *clock_step_microseconds;
    return true;
  }
  std::string OtherTimeKeeper() override { return other_time_keeper; }
  uint32_t PlatformId() override {
    calls.push_back("PlatformId");
    return platform_id;
  }

  bool privilege_enabled = false;

 private:
  int token_storage_ = 0;
  int process_storage_ = 0;
};

}  // namespace quorvane::testing
