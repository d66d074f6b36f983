// Linux backend of the clock platform. Each Windows call has a stand-in built
// from the monotonic clock, the C library's zone data, the thread's
// capability sets and clock_settime; errno plays the thread's last-error code.
// A clock call refused for want of CAP_SYS_TIME goes to the system's time
// service, where polkit decides.
#include <linux/capability.h>
#include <sys/timex.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/clock_platform.h"
#include "platform/posix/capability_sets.h"
#include "platform/posix/clock_capability.h"
#include "platform/posix/last_error.h"
#include "platform/posix/time_service.h"
#include "platform/posix/zone_record.h"

namespace quorvane {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// Like the thread's last-error code on Windows: set by the failing call
// itself, so that nothing the caller does in between can overwrite it.
thread_local uint32_t last_error = 0;

bool Fail(int code) {
  last_error = static_cast<uint32_t>(code);
  return false;
}

// The last-error code of a clock call that the time service refused; its
// text is the service's own, kept beside it. Bit 29 marks a code of the
// application's own on Windows, and no errno value comes near it.
// A plain array, as long as the longest text FormatMessageA hands out: a
// thread_local std::string would cost every run a destructor registration.
constexpr uint32_t kTimeServiceRefused = 0x2000'0000;
thread_local char time_service_refusal[256];

bool FailWithRefusal(const std::string& text) {
  const size_t length = std::min(text.size(), sizeof time_service_refusal - 1);
  std::memcpy(time_service_refusal, text.data(), length);
  time_service_refusal[length] = '\0';
  last_error = kTimeServiceRefused;
  return false;
}

// The instant of `instant` in microseconds since 1970.
int64_t Microseconds(const timespec& instant) {
  return static_cast<int64_t>(instant.tv_sec) * 1'000'000 + instant.tv_nsec / 1000;
}

// The wall clock now, in microseconds since 1970; 0 when it cannot be read.
int64_t RealtimeMicroseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return Microseconds(now);
}

std::string ErrnoText(int code) {
  char buffer[256] = {};
  return strerror_r(code, buffer, sizeof buffer);  // GNU: returns its text
}

// What the warning before a step says when the kernel reports the clock
// synchronized (below).
constexpr const char* kKeptInSync =
    "the kernel reports this clock kept in sync by a time daemon (ntpd, chronyd, "
    "systemd-timesyncd): it will step or slew the clock back to its own time";

// Stands for the process in OpenProcessToken, like Windows' pseudo-handle:
// never opened, never closed.
int process_pseudo_handle_storage = 0;
PlatformHandle const kCurrentProcess = &process_pseudo_handle_storage;

// The one privilege this backend knows: its identifier is the capability.
constexpr Luid kSystemTimeLuid{CAP_SYS_TIME, 0};

bool MonotonicNanoseconds(int64_t* nanoseconds) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return Fail(errno);
  *nanoseconds = static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
  return true;
}

class PosixClockPlatform final : public ClockPlatform {
 public:
  uint32_t GetTimeZoneInformation(TimeZoneInformation* info) override {
    // Re-reads TZ and the zone file, so the answer is the zone in force now.
    tzset();
    return ZoneRecordAt(std::time(nullptr), info);
  }

  uint32_t GetLastError() override { return last_error; }
  void SetLastError(uint32_t code) override { last_error = code; }

  uint32_t FormatMessageA(uint32_t code, char* buffer, uint32_t size) override {
    if (size == 0) return 0;
    char scratch[256];
    // GNU strerror_r: returns the text, in `scratch` or in static storage.
    const char* text = code == kTimeServiceRefused
                           ? time_service_refusal
                           : strerror_r(static_cast<int>(code), scratch, sizeof scratch);
    size_t length = std::strlen(text);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<uint32_t>(length);
  }

  bool QueryPerformanceFrequency(int64_t* frequency) override {
    *frequency = kNanosecondsPerSecond;
    return true;
  }

  bool QueryPerformanceCounter(int64_t* count) override { return MonotonicNanoseconds(count); }

  uint32_t GetTickCount() override {
    int64_t nanoseconds = 0;
    if (!MonotonicNanoseconds(&nanoseconds)) return 0;
    return static_cast<uint32_t>(nanoseconds / 1'000'000);  // low 32 bits: wraps at 2^32 ms
  }

  // CLOCK_REALTIME counted from 1601 as FILETIME is; a clock that cannot be
  // read gives 1970-01-01 (Windows' call cannot fail).
  void GetSystemTimeAsFileTime(uint64_t* file_time) override {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) now = {};
    *file_time = static_cast<uint64_t>(static_cast<int64_t>(kFileTimeOfUnixEpoch) +
                                       static_cast<int64_t>(now.tv_sec) *
                                           static_cast<int64_t>(kFileTimePerSecond) +
                                       now.tv_nsec / 100);
  }

  PlatformHandle GetCurrentProcess() override { return kCurrentProcess; }

  // The token is a copy of the thread's capability sets; the backend keeps it
  // in step with the thread as it changes them.
  bool OpenProcessToken(PlatformHandle process, uint32_t, PlatformHandle* token) override {
    if (process != kCurrentProcess) return Fail(EINVAL);
    auto sets = std::make_unique<CapabilitySets>();
    if (!ReadCapabilitySets(sets.get())) return Fail(errno);
    *token = sets.release();
    return true;
  }

  bool LookupPrivilegeValueA(const char* system_name, const char* privilege_name,
                             Luid* luid) override {
    if (system_name != nullptr) return Fail(EINVAL);
    if (privilege_name == nullptr || std::strcmp(privilege_name, kSystemTimePrivilegeName) != 0) {
      return Fail(ENOENT);
    }
    *luid = kSystemTimeLuid;
    return true;
  }

  // Sets or clears CAP_SYS_TIME in the effective set. Like Windows, the
  // previous state lists only the entries that this call changed, and a
  // capability outside the permitted set is reported as success with nothing
  // changed (Windows: a privilege the account does not hold); the clock call
  // then fails and decides.
  bool AdjustTokenPrivileges(PlatformHandle token, bool disable_all,
                             const TokenPrivileges* new_state, uint32_t buffer_length,
                             TokenPrivileges* previous_state, uint32_t* return_length) override {
    if (token == nullptr || token == kCurrentProcess || disable_all || new_state == nullptr ||
        new_state->PrivilegeCount > 1) {
      return Fail(EINVAL);
    }
    if (previous_state != nullptr && buffer_length < sizeof(TokenPrivileges)) return Fail(EINVAL);
    auto& sets = *static_cast<CapabilitySets*>(token);
    TokenPrivileges previous;
    if (new_state->PrivilegeCount == 1) {
      if (!(new_state->PrivilegeLuid == kSystemTimeLuid)) return Fail(EINVAL);
      constexpr uint64_t kClockBit = CapabilityBit(CAP_SYS_TIME);
      const bool permitted = (sets.permitted & kClockBit) != 0;
      const bool effective = (sets.effective & kClockBit) != 0;
      const bool wanted = (new_state->Attributes & kSePrivilegeEnabled) != 0;
      if (permitted && effective != wanted) {
        CapabilitySets changed = sets;
        changed.effective = wanted ? sets.effective | kClockBit : sets.effective & ~kClockBit;
        if (!WriteCapabilitySets(changed)) return Fail(errno);
        sets = changed;
        previous.PrivilegeCount = 1;
        previous.PrivilegeLuid = kSystemTimeLuid;
        previous.Attributes = effective ? kSePrivilegeEnabled : 0;
      }
    }
    if (previous_state != nullptr) *previous_state = previous;
    if (return_length != nullptr) *return_length = sizeof(TokenPrivileges);
    return true;
  }

  void CloseHandle(PlatformHandle handle) override {
    if (handle != nullptr && handle != kCurrentProcess) delete static_cast<CapabilitySets*>(handle);
  }

  // The fields are local wall-clock time in the zone's state of this moment,
  // re-read from TZ or the zone file on every call. Refused for want of the
  // capability (EPERM, CAP_SYS_TIME not permitted), the time service is
  // asked instead, for a relative step: the wanted instant minus the wall
  // clock read just before. systemd-timedated adds it when it sets the
  // clock, after polkit has answered, so a prompt's time does not shift the
  // instant. With the capability the clock call's own result stands; where
  // the service cannot be reached or does not answer, the reason says so
  // after the clock call's own refusal.
  bool SetLocalTime(const SystemTime& local_time) override {
    stepped_ = false;
    tzset();
    timespec wanted{};
    if (!UtcInstantOfLocalFields(local_time, std::time(nullptr), &wanted)) return Fail(errno);
    int64_t step = Microseconds(wanted) - RealtimeMicroseconds();
    if (clock_settime(CLOCK_REALTIME, &wanted) == 0) return Stepped(step);
    const int refusal = errno;
    if (refusal != EPERM || !MayAskTimeService()) return Fail(refusal);
    step = Microseconds(wanted) - RealtimeMicroseconds();
    TimeServiceAnswer answer = SetTimeThroughTimeService(step, kTimeServiceWaitMicroseconds);
    switch (answer.outcome) {
      case TimeServiceAnswer::Outcome::kSet:
        return Stepped(step);
      case TimeServiceAnswer::Outcome::kRefused:
        return FailWithRefusal(answer.text);
      case TimeServiceAnswer::Outcome::kUnreachable:
      case TimeServiceAnswer::Outcome::kNoAnswer:
        break;
    }
    return FailWithRefusal(ErrnoText(refusal) + "; " + answer.text);
  }

  bool LastClockStep(int64_t* microseconds) override {
    if (!stepped_) return false;
    *microseconds = step_;
    return true;
  }

  // adjtimex with no mode bits only reads the kernel's NTP state, which
  // needs no privilege. A daemon that disciplines the clock (ntpd, chronyd,
  // systemd-timesyncd) clears STA_UNSYNC; the kernel sets it again after a
  // step and once its error estimate passes 16 s (some 9 hours without the
  // daemon). Asked only where this process can set the clock, or have the
  // time service set it: elsewhere no step will come to be undone. The
  // kernel first: one system call, where the capability sets take two or
  // three, and a clock nobody keeps needs no more.
  std::string OtherTimeKeeper() override {
    timex state{};
    if (adjtimex(&state) < 0 || (state.status & STA_UNSYNC) != 0) return {};
    if (!HoldsClockCapability() && !MayAskTimeService()) return {};
    return kKeptInSync;
  }

  // Linux has per-process privileges, so the services take the NT path.
  uint32_t PlatformId() override { return kPlatformWin32Nt; }

 private:
  bool Stepped(int64_t step) {
    step_ = step;
    stepped_ = true;
    return true;
  }

  bool stepped_ = false;
  int64_t step_ = 0;  // microseconds, when stepped_
};

}  // namespace

void SetClockLastError(int code) { Fail(code); }

ClockPlatform& SystemClockPlatform() {
  static PosixClockPlatform platform;
  return platform;
}

}  // namespace quorvane
