// SetLocalClock over the real Linux token calls: CAP_SYS_TIME is effective
// exactly for the clock call. Each case runs in a forked child that first
// makes itself an ordinary user (uid and gid 65534) holding CAP_SYS_TIME in
// its permitted set only, so nothing after the set-up depends on being root.
// The clock call itself is faked and only looks at the capability; behind it,
// a seccomp filter makes the kernel refuse every call that sets or adjusts
// the clock, should anything reach one. ctest runs this only in the leg
// labelled "privileged", outside `setpriv --bounding-set -sys_time`.
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/local_clock.h"
#include "platform/clock_platform.h"

namespace quorvane::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kChildDeadlineMs = 10'000;
constexpr TDateTime kSomeLocalTime = 45292.5;  // 2024-01-01 12:00, never applied

bool CapabilityFlag(cap_value_t capability, cap_flag_t which) {
  cap_t caps = cap_get_proc();
  cap_flag_value_t value = CAP_CLEAR;
  cap_get_flag(caps, capability, which, &value);
  cap_free(caps);
  return value == CAP_SET;
}

bool ClockFlag(cap_flag_t which) { return CapabilityFlag(CAP_SYS_TIME, which); }

enum class ClockCall { kSucceeds, kRefused, kThrows };
enum class Outcome { kFalse, kTrue, kThrew };

// The real backend for every call but the clock call, which only records
// whether the capability is effective while it runs.
class ObservingClockPlatform final : public ClockPlatform {
 public:
  explicit ObservingClockPlatform(ClockCall behaviour) : behaviour_(behaviour) {}

  int clock_calls = 0;
  bool effective_in_call = false;

  uint32_t GetTimeZoneInformation(TimeZoneInformation* info) override {
    return real_.GetTimeZoneInformation(info);
  }
  uint32_t GetLastError() override { return real_.GetLastError(); }
  uint32_t FormatMessageA(uint32_t code, char* buffer, uint32_t size) override {
    return real_.FormatMessageA(code, buffer, size);
  }
  bool QueryPerformanceFrequency(int64_t* frequency) override {
    return real_.QueryPerformanceFrequency(frequency);
  }
  bool QueryPerformanceCounter(int64_t* count) override {
    return real_.QueryPerformanceCounter(count);
  }
  uint32_t GetTickCount() override { return real_.GetTickCount(); }
  PlatformHandle GetCurrentProcess() override { return real_.GetCurrentProcess(); }
  bool OpenProcessToken(PlatformHandle process, uint32_t access, PlatformHandle* token) override {
    return real_.OpenProcessToken(process, access, token);
  }
  bool LookupPrivilegeValueA(const char* system_name, const char* privilege_name,
                             Luid* luid) override {
    return real_.LookupPrivilegeValueA(system_name, privilege_name, luid);
  }
  bool AdjustTokenPrivileges(PlatformHandle token, bool disable_all,
                             const TokenPrivileges* new_state, uint32_t buffer_length,
                             TokenPrivileges* previous_state, uint32_t* return_length) override {
    return real_.AdjustTokenPrivileges(token, disable_all, new_state, buffer_length,
                                       previous_state, return_length);
  }
  void CloseHandle(PlatformHandle handle) override { real_.CloseHandle(handle); }
  uint32_t PlatformId() override { return real_.PlatformId(); }

  bool SetLocalTime(const SystemTime&) override {
    ++clock_calls;
    effective_in_call = ClockFlag(CAP_EFFECTIVE);
    if (behaviour_ == ClockCall::kThrows) throw std::runtime_error("the clock call failed");
    return behaviour_ == ClockCall::kSucceeds;
  }

 private:
  ClockPlatform& real_ = SystemClockPlatform();
  ClockCall behaviour_;
};

// What the child saw, sent to the parent through a pipe.
struct Observation {
  char setup_error[160] = {};  // empty when the set-up worked
  uid_t uid = 0;
  gid_t gid = 0;
  bool permitted_before = false;
  bool effective_before = false;
  int clock_calls = 0;
  bool effective_in_call = false;
  Outcome outcome = Outcome::kFalse;
  bool permitted_after = false;
  bool effective_after = false;
};

struct Case {
  const char* name;
  bool permitted;  // CAP_SYS_TIME in the permitted set at the start
  bool effective;  // ... and in the effective set
  ClockCall clock_call;
  // Expected:
  bool effective_in_call;
  Outcome outcome;
  bool effective_after;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every way this process could set or slew the clock, refused with EPERM.
bool RefuseClockSyscalls(std::string* error) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_settime, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_settimeofday, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_adjtime, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_adjtimex, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    *error = std::string("seccomp: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Root becomes uid/gid 65534 and keeps only CAP_SYS_TIME, permitted and/or
// effective as the case says.
bool BecomeOrdinaryUser(const Case& c, std::string* error) {
  gid_t nobody_group = kNobody;
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(1, &nobody_group) != 0 ||
      setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
    *error = std::string("dropping root: ") + std::strerror(errno);
    return false;
  }
  cap_t caps = cap_init();  // every set empty
  cap_value_t clock = CAP_SYS_TIME;
  if (c.permitted) cap_set_flag(caps, CAP_PERMITTED, 1, &clock, CAP_SET);
  if (c.effective) cap_set_flag(caps, CAP_EFFECTIVE, 1, &clock, CAP_SET);
  int set = cap_set_proc(caps);
  cap_free(caps);
  if (set != 0) {
    *error = std::string("cap_set_proc: ") + std::strerror(errno);
    return false;
  }
  return true;
}

Observation RunInChild(const Case& c) {
  Observation seen;
  std::string error;
  if (!RefuseClockSyscalls(&error) || !BecomeOrdinaryUser(c, &error)) {
    std::snprintf(seen.setup_error, sizeof seen.setup_error, "%s", error.c_str());
    return seen;
  }
  seen.uid = geteuid();
  seen.gid = getegid();
  seen.permitted_before = ClockFlag(CAP_PERMITTED);
  seen.effective_before = ClockFlag(CAP_EFFECTIVE);

  ObservingClockPlatform platform(c.clock_call);
  try {
    seen.outcome = SetLocalClock(platform, kSomeLocalTime) ? Outcome::kTrue : Outcome::kFalse;
  } catch (const std::runtime_error&) {
    seen.outcome = Outcome::kThrew;
  }
  seen.clock_calls = platform.clock_calls;
  seen.effective_in_call = platform.effective_in_call;
  seen.permitted_after = ClockFlag(CAP_PERMITTED);
  seen.effective_after = ClockFlag(CAP_EFFECTIVE);
  return seen;
}

// Forks, runs the case in the child, and returns what it saw; the child is
// killed if it has not answered within the deadline.
Observation RunForked(const Case& c) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    Observation seen = RunInChild(c);
    ssize_t written = write(fds[1], &seen, sizeof seen);
    _exit(written == static_cast<ssize_t>(sizeof seen) ? 0 : 1);
  }
  close(fds[1]);
  Observation seen;
  pollfd readable{fds[0], POLLIN, 0};
  ssize_t got = -1;
  if (poll(&readable, 1, kChildDeadlineMs) == 1) got = read(fds[0], &seen, sizeof seen);
  close(fds[0]);
  if (got != static_cast<ssize_t>(sizeof seen)) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof seen) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the child gave no observation (status " + std::to_string(status) +
                             ")");
  }
  return seen;
}

class SetLocalClockPrivilege : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!ClockFlag(CAP_PERMITTED)) {
      GTEST_SKIP() << "needs CAP_SYS_TIME in the permitted set (the privileged ctest leg)";
    }
    for (cap_value_t needed : {CAP_SETUID, CAP_SETGID}) {
      if (!CapabilityFlag(needed, CAP_EFFECTIVE)) {
        GTEST_SKIP() << "needs CAP_SETUID and CAP_SETGID to set up the child";
      }
    }
  }
};

TEST_P(SetLocalClockPrivilege, CapabilityIsEffectiveOnlyForTheClockCall) {
  const Case& c = GetParam();
  Observation seen = RunForked(c);
  ASSERT_STREQ(seen.setup_error, "");
  // The state under test: an ordinary user, the capability as the case says.
  EXPECT_EQ(seen.uid, kNobody);
  EXPECT_EQ(seen.gid, kNobody);
  ASSERT_EQ(seen.permitted_before, c.permitted);
  ASSERT_EQ(seen.effective_before, c.effective);

  EXPECT_EQ(seen.clock_calls, 1);
  EXPECT_EQ(seen.effective_in_call, c.effective_in_call);
  EXPECT_EQ(seen.outcome, c.outcome);
  EXPECT_EQ(seen.effective_after, c.effective_after);
  EXPECT_EQ(seen.permitted_after, c.permitted) << "the permitted set must not change";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SetLocalClockPrivilege,
    ::testing::ValuesIn(std::vector<Case>{
        {"ClockCallSucceeds", true, false, ClockCall::kSucceeds, true, Outcome::kTrue, false},
        {"ClockCallRefused", true, false, ClockCall::kRefused, true, Outcome::kFalse, false},
        {"ClockCallThrows", true, false, ClockCall::kThrows, true, Outcome::kThrew, false},
        // The previous state is put back, not simply cleared.
        {"AlreadyEffective", true, true, ClockCall::kSucceeds, true, Outcome::kTrue, true},
        // Like a privilege the account lacks: the adjustment reports success,
        // nothing changes, and the clock call decides.
        {"NotPermitted", false, false, ClockCall::kRefused, false, Outcome::kFalse, false},
    }),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quorvane::testing
