// What the privileged tests share: a forked child that makes itself an
// ordinary user (uid and gid 65534) holding CAP_SYS_TIME in the sets a case
// asks for, behind a seccomp filter that makes the kernel refuse every call
// that sets or adjusts the clock, should anything reach one; and a bounded
// wait for what the child saw.
#pragma once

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
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quorvane::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr int kChildDeadlineMs = 10'000;

inline bool CapabilityFlag(cap_value_t capability, cap_flag_t which) {
  cap_t caps = cap_get_proc();
  cap_flag_value_t value = CAP_CLEAR;
  cap_get_flag(caps, capability, which, &value);
  cap_free(caps);
  return value == CAP_SET;
}

inline bool ClockFlag(cap_flag_t which) { return CapabilityFlag(CAP_SYS_TIME, which); }

// Every way this process could set or slew the clock, refused with EPERM.
inline bool RefuseClockSyscalls(std::string* error) {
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

// CAP_SYS_TIME in each set; every other capability is given up.
struct ClockCapability {
  bool permitted = false;
  bool effective = false;
  bool inheritable = false;
  bool ambient = false;  // needs permitted and inheritable
};

// Root becomes uid/gid 65534 holding CAP_SYS_TIME as `held` says.
inline bool BecomeOrdinaryUser(const ClockCapability& held, std::string* error) {
  gid_t nobody_group = kNobody;
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(1, &nobody_group) != 0 ||
      setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
    *error = std::string("dropping root: ") + std::strerror(errno);
    return false;
  }
  cap_t caps = cap_init();  // every set empty
  cap_value_t clock = CAP_SYS_TIME;
  if (held.permitted) cap_set_flag(caps, CAP_PERMITTED, 1, &clock, CAP_SET);
  if (held.effective) cap_set_flag(caps, CAP_EFFECTIVE, 1, &clock, CAP_SET);
  if (held.inheritable) cap_set_flag(caps, CAP_INHERITABLE, 1, &clock, CAP_SET);
  int set = cap_set_proc(caps);
  cap_free(caps);
  if (set != 0) {
    *error = std::string("cap_set_proc: ") + std::strerror(errno);
    return false;
  }
  if (held.ambient && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_TIME, 0, 0) != 0) {
    *error = std::string("raising the ambient capability: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Forks, runs `in_child` in the child and returns what it saw (a plain
// struct, sent back through a pipe); the child is killed if it has not
// answered within the deadline.
template <typename Observation, typename Child>
Observation RunForked(const Child& in_child) {
  static_assert(std::is_trivially_copyable_v<Observation>);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    Observation seen = in_child();
    ssize_t written = write(fds[1], &seen, sizeof seen);
    _exit(written == static_cast<ssize_t>(sizeof seen) ? 0 : 1);
  }
  close(fds[1]);
  Observation seen{};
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

}  // namespace quorvane::testing
