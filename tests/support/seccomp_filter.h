// The seccomp filters of the tests, from one builder: what each system call
// that could set or slew a clock gets instead of the kernel's own handling
// (a refusal with EPERM, a trap into a signal handler, a notification to a
// supervisor), and the same for writes to one descriptor and for the ioctls
// that write to a hardware clock. Every filter
// starts alike: a call of any architecture but x86-64, or in the x32
// numbering, kills the process, so no numbering the rules do not name can
// reach the clock. Linux on x86-64 only.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/rtc.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane::testing {

// Every call with which a process can set or slew a clock on x86-64.
inline constexpr long kClockSettingCalls[] = {SYS_clock_settime, SYS_settimeofday,
                                              SYS_clock_adjtime, SYS_adjtimex};

// A clock id that names no clock: clock_settime and clock_adjtime on it fail
// with EINVAL and change nothing.
inline constexpr long kNoSuchClock = 1000;

// Makes one of kClockSettingCalls with arguments that change nothing even
// when the kernel gets the call (kNoSuchClock, null pointers, a read-only
// adjtimex), so that a process can see what its filter answers.
inline long MakeHarmlessClockCall(long call) {
  timespec time{};
  timex adjustment{};  // modes 0: read only
  switch (call) {
    case SYS_clock_settime:
      return syscall(call, kNoSuchClock, &time);
    case SYS_settimeofday:
      return syscall(call, nullptr, nullptr);
    case SYS_clock_adjtime:
      return syscall(call, kNoSuchClock, &adjustment);
    default:
      return syscall(call, &adjustment);
  }
}

// The ioctls that write to a real-time clock (<linux/rtc.h>).
inline constexpr unsigned long kRtcWrites[] = {RTC_SET_TIME, RTC_ALM_SET, RTC_WKALM_SET,
                                               RTC_EPOCH_SET, RTC_PARAM_SET};

// Answers the kernel gives in place of a call (the SECCOMP_RET_* values).
inline constexpr uint32_t kRefuseWithEperm = SECCOMP_RET_ERRNO | EPERM;
inline constexpr uint32_t kTrap = SECCOMP_RET_TRAP;  // SIGSYS, handled in the process
inline constexpr uint32_t kNotifySupervisor = SECCOMP_RET_USER_NOTIF;

class SeccompFilter {
 public:
  // Rules are looked at in the order they were given: the first that
  // matches answers. A call that no rule names is allowed.
  SeccompFilter& Answer(long call, uint32_t action) {
    rules_.push_back({call, -1, 0, action});
    return *this;
  }
  SeccompFilter& AnswerClockCalls(uint32_t action) {
    for (long call : kClockSettingCalls) Answer(call, action);
    return *this;
  }
  // socket() and socketpair() of a family (their first argument) that is
  // not in `allowed`, as systemd's RestrictAddressFamilies= answers them
  // (SECCOMP_RET_ERRNO | EAFNOSUPPORT); of an allowed family, they are
  // allowed here, whatever later rules say.
  SeccompFilter& AnswerSocketsOutside(const std::vector<uint32_t>& allowed, uint32_t action) {
    for (long call : {long{SYS_socket}, long{SYS_socketpair}}) {
      rules_.push_back({call, -1, 0, action, allowed, true});
    }
    return *this;
  }
  // write(fd, ...) for this one descriptor.
  SeccompFilter& AnswerWritesTo(int fd, uint32_t action) {
    rules_.push_back({SYS_write, 0, static_cast<uint64_t>(fd), action});
    return *this;
  }
  // ioctl(..., request, ...) for this one request, on any descriptor.
  SeccompFilter& AnswerIoctl(unsigned long request, uint32_t action) {
    rules_.push_back({SYS_ioctl, 1, request, action});
    return *this;
  }
  // Every ioctl that writes to a real-time clock (the hardware clock):
  // its time, its alarms, its epoch and its parameters.
  SeccompFilter& AnswerRtcWrites(uint32_t action) {
    for (unsigned long request : kRtcWrites) AnswerIoctl(request, action);
    return *this;
  }

  std::vector<sock_filter> Program() const {
    constexpr uint32_t kX32SyscallBit = 0x40000000;
    constexpr uint32_t kNumber = offsetof(seccomp_data, nr);
    constexpr uint32_t kArg0Low = offsetof(seccomp_data, args);
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32SyscallBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    for (const Rule& rule : rules_) {
      const auto call = static_cast<uint32_t>(rule.call);
      if (rule.by_family) {
        // Past the block when it is another call; within it, an allowed
        // family jumps to the last instruction, the allow.
        const auto count = static_cast<uint8_t>(rule.families.size());
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, static_cast<uint8_t>(count + 3)));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg0Low));
        for (uint8_t i = 0; i < count; ++i) {
          program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, rule.families[i],
                                     static_cast<uint8_t>(count - i), 0));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, rule.action));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        continue;
      }
      if (rule.arg < 0) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, rule.action));
        continue;
      }
      // The argument is 64 bits wide, read as two words (little-endian);
      // any other call or value goes on to the next rule with the number
      // loaded again.
      const uint32_t low = offsetof(seccomp_data, args) + 8 * static_cast<uint32_t>(rule.arg);
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 5));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low + 4));
      program.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(rule.value >> 32), 0, 3));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low));
      program.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(rule.value), 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, rule.action));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
  }

  // Installs the filter on the calling thread for good, with no_new_privs
  // set first (which an unprivileged process needs, and which keeps an exec
  // from gaining file capabilities). False, with the reason, when it fails.
  bool Install(std::string* error) const {
    std::vector<sock_filter> program = Program();
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
      *error = std::string("seccomp: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Installs it without no_new_privs (root may), so that a later exec still
  // gains its file's capabilities, and returns the descriptor on which the
  // notifications come; -1 with errno set when it fails.
  int InstallWithListener() const {
    std::vector<sock_filter> program = Program();
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
  }

 private:
  struct Rule {
    long call;
    int arg;  // -1: any call of that number; else the argument that must be `value`
    uint64_t value;
    uint32_t action;
    std::vector<uint32_t> families = {};  // by_family: the ones allowed
    bool by_family = false;
  };
  std::vector<Rule> rules_;
};

}  // namespace quorvane::testing
