// quorvane_clock_supervisor: runs a program holding CAP_SYS_TIME, as an
// ordinary user (uid and gid 65534) that gains it from the capabilities its
// file carries or has it handed over ambient as a systemd unit's
// AmbientCapabilities= does, or as root; or holding nothing, as an ordinary
// user or as root without CAP_SYS_TIME (a system service); while a seccomp
// filter hands every system call that sets or adjusts the clock to this
// supervisor instead of the kernel. The supervisor answers those calls itself
// (it never makes them), and notes who made each and which capabilities the
// caller held at that moment. It notes the same for every connect and every
// write to standard output, which it lets through.
//
// Usage (as root):
//   quorvane_clock_supervisor --answer ok|eperm|einval|capable --report FILE [--max-seconds N]
//       [--grant file|ambient|root|none|service] -- PROGRAM [ARGUMENT...]
//
//   --answer       what every clock call of the program gets: success (0),
//                  EPERM, or EINVAL (the kernel's answer to a time before 1970);
//                  capable: success to a caller whose effective set holds
//                  CAP_SYS_TIME, EPERM to any other, as the kernel of a
//                  machine answers (a whole booted container under one
//                  supervisor: its time service may set the clock, a user may
//                  not)
//   --grant        where the capability comes from (default file):
//                    file     the program file's own (setcap cap_sys_time+p)
//                    ambient  kept across the change of user and raised into
//                             the ambient set, with CAP_SYS_TIME alone left in
//                             the bounding set and no_new_privs set, as a
//                             service with DynamicUser=, AmbientCapabilities=
//                             and CapabilityBoundingSet=CAP_SYS_TIME,
//                             NoNewPrivileges= starts it; the file carries none
//                    root     no change of user: root's full sets, as a run
//                             by root or from root's crontab has them
//                    none     no capability at all: the file carries none and
//                             nothing is handed over, as a desktop user runs
//                             the program (the bounding set stays full)
//                    service  stays root, as a system service runs (the real
//                             systemd-timedated), but without CAP_SYS_TIME in
//                             its bounding set, so that it cannot hold it;
//                             its writes to a hardware clock (the RTC ioctls)
//                             are refused with EPERM, and it runs only where
//                             no /dev/rtc* is to be seen (a private /dev)
//   --report       one line per event, written as it happens:
//                    filter verified
//                    start pid=N
//                    clock call=clock_settime clock=0 seconds=S nanoseconds=N
//                      at=MICROSECONDS uid=U CapInh=X CapPrm=X CapEff=X CapAmb=X
//                      CapBnd=X answer=ok|eperm|einval
//                      (at: this machine's wall clock when the call came)
//                    time status read call=adjtimex|clock_adjtime uid=U ...
//                      answer=synced|unsynced
//                    connect uid=U CapInh=X ...
//                    write fd=1 uid=U CapInh=X ... text=HEX
//                    exit code=N
//                  (capability sets in hexadecimal, as /proc/PID/status shows)
//   --max-seconds  the program is killed after this many seconds (default 60)
//   --time-status  synced|unsynced (default): the kernel's NTP state that a
//                  read-only adjtimex (modes 0, which sets nothing) is told;
//                  the supervisor writes the answer itself, so that the call
//                  never reaches the kernel either
//
// Why it works without no_new_privs: root (CAP_SYS_ADMIN) may install a
// filter without it, and a filter stays across setuid and exec, so the
// program still gains its file capabilities (an ambient capability survives
// no_new_privs, so that grant sets it). Before the exec, the child
// makes each filtered call once with arguments that would change nothing even
// unfiltered (an unknown clock, null pointers, a read-only adjtimex) and goes
// on only when each came back with the supervisor's own answer; otherwise it
// never runs the program. Should the supervisor go away, the kernel fails
// every filtered call with ENOSYS.
//
// Exit status: the program's (128 + N for signal N), or 125 when the
// supervisor or the filter could not be set up.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/nobody.h"
#include "support/seccomp_filter.h"

namespace {

using quorvane::testing::kClockSettingCalls;
using quorvane::testing::kNobody;
using quorvane::testing::kNoSuchClock;
using quorvane::testing::kNotifySupervisor;
using quorvane::testing::MakeHarmlessClockCall;
using quorvane::testing::SeccompFilter;

constexpr int kSetUpFailed = 125;
// The answer to the child's check calls: no kernel path gives it for them.
constexpr int kCheckAnswer = ENOTRECOVERABLE;

// Every call that sets or slews a clock goes to the supervisor, and so do
// connect and write(1, ...); every ioctl that writes to a hardware clock is
// refused; any other architecture or the x32 numbering kills the process: the
// program never uses them.
int InstallFilter() {
  return SeccompFilter()
      .AnswerClockCalls(kNotifySupervisor)
      .AnswerRtcWrites(quorvane::testing::kRefuseWithEperm)
      .Answer(SYS_connect, kNotifySupervisor)
      .AnswerWritesTo(STDOUT_FILENO, kNotifySupervisor)
      .InstallWithListener();
}

struct CheckCall {
  long nr;
  const char* name;
};
constexpr CheckCall kCheckCalls[] = {{SYS_clock_settime, "clock_settime"},
                                     {SYS_settimeofday, "settimeofday"},
                                     {SYS_clock_adjtime, "clock_adjtime"},
                                     {SYS_adjtimex, "adjtimex"}};
// kCheckCalls is kClockSettingCalls with names: the same calls, in the same
// order, so that the child checks every call the filter answers.
constexpr bool NamesEveryClockCallInOrder() {
  if (std::size(kCheckCalls) != std::size(kClockSettingCalls)) return false;
  for (size_t i = 0; i < std::size(kCheckCalls); ++i) {
    if (kCheckCalls[i].nr != kClockSettingCalls[i]) return false;
  }
  return true;
}
static_assert(NamesEveryClockCallInOrder());

// Whether a notified call is the child's check call number `index`.
bool IsCheckCall(const seccomp_notif& call, size_t index) {
  const long nr = kCheckCalls[index].nr;
  if (call.data.nr != nr) return false;
  switch (nr) {
    case SYS_clock_settime:
    case SYS_clock_adjtime:
      return call.data.args[0] == static_cast<uint64_t>(kNoSuchClock);
    case SYS_settimeofday:
      return call.data.args[0] == 0 && call.data.args[1] == 0;
    default:
      return true;
  }
}

const char* CallName(long nr) {
  for (const CheckCall& c : kCheckCalls) {
    if (c.nr == nr) return c.name;
  }
  if (nr == SYS_connect) return "connect";
  return nr == SYS_write ? "write" : "?";
}

bool SendFd(int socket, int fd) {
  char byte = 'f';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return sendmsg(socket, &message, 0) == 1;
}

int ReceiveFd(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(socket, &message, 0) != 1) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// The value of "KEY:" in a /proc status text, blanks before it removed.
std::string StatusLine(const std::string& status, const std::string& key) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':') {
      size_t value = line.find_first_not_of(" \t", key.size() + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return "?";
}

[[noreturn]] void FailInChild(int socket, const std::string& why) {
  std::string line = why + "\n";
  // Best effort: the parent reports the exit code whether or not the line got there.
  if (write(socket, line.data(), line.size()) < 0) _exit(kSetUpFailed);
  _exit(kSetUpFailed);
}

enum class Grant { kFile, kAmbient, kRoot, kNone, kService };

// The service grant's conditions, each checked as the kernel sees it: the
// filter refuses every hardware-clock write (no kernel path answers EPERM to
// a bad descriptor), CAP_SYS_TIME has left the bounding set (so that root's
// exec does not gain it), and no /dev/rtc* exists here.
std::string CheckServiceConditions() {
  for (unsigned long request : quorvane::testing::kRtcWrites) {
    errno = 0;
    if (ioctl(-1, request, nullptr) != -1 || errno != EPERM) {
      return "the filter did not refuse RTC ioctl " + std::to_string(request) + " (" +
             std::strerror(errno) + ")";
    }
  }
  if (prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) != 0) {
    return "CAP_SYS_TIME is still in the bounding set";
  }
  if (DIR* dev = opendir("/dev")) {
    std::string found;
    while (dirent* entry = readdir(dev)) {
      if (std::strncmp(entry->d_name, "rtc", 3) == 0) found = entry->d_name;
    }
    closedir(dev);
    if (!found.empty()) return "/dev/" + found + " is there: run in a private /dev";
  } else {
    return std::string("opendir /dev: ") + std::strerror(errno);
  }
  return {};
}

// The highest capability number this kernel knows.
int LastCapability() {
  std::ifstream file("/proc/sys/kernel/cap_last_cap");
  int last = -1;
  file >> last;
  return last;
}

// Run as root, before the change of user: every capability but CAP_SYS_TIME
// leaves the bounding set, and the permitted set survives the change.
std::string PrepareAmbient() {
  const int last = LastCapability();
  if (last < CAP_SYS_TIME) return "cannot read /proc/sys/kernel/cap_last_cap";
  for (int cap = 0; cap <= last; ++cap) {
    if (cap != CAP_SYS_TIME && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      return "PR_CAPBSET_DROP " + std::to_string(cap) + ": " + std::strerror(errno);
    }
  }
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
    return std::string("PR_SET_KEEPCAPS: ") + std::strerror(errno);
  }
  return {};
}

// Run as the ordinary user: CAP_SYS_TIME alone, permitted, inheritable and
// ambient (not effective: the exec makes the ambient set effective), and
// no_new_privs.
std::string RaiseAmbient() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  data[CAP_TO_INDEX(CAP_SYS_TIME)].permitted = CAP_TO_MASK(CAP_SYS_TIME);
  data[CAP_TO_INDEX(CAP_SYS_TIME)].inheritable = CAP_TO_MASK(CAP_SYS_TIME);
  if (syscall(SYS_capset, &header, data) != 0) {
    return std::string("capset: ") + std::strerror(errno);
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_TIME, 0, 0) != 0) {
    return std::string("PR_CAP_AMBIENT_RAISE: ") + std::strerror(errno);
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
  }
  return {};
}

// The child: filter, ordinary user with the grant, checks, exec. Never returns.
[[noreturn]] void RunChild(int socket, Grant grant, char** argv) {
  int listener = InstallFilter();
  if (listener < 0) FailInChild(socket, std::string("seccomp: ") + std::strerror(errno));
  if (!SendFd(socket, listener)) FailInChild(socket, "could not pass the listener on");
  close(listener);

  if (grant == Grant::kAmbient) {
    std::string failed = PrepareAmbient();
    if (!failed.empty()) FailInChild(socket, failed);
  }
  if (grant == Grant::kService) {
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) {
      FailInChild(socket, std::string("PR_CAPBSET_DROP CAP_SYS_TIME: ") + std::strerror(errno));
    }
    std::string failed = CheckServiceConditions();
    if (!failed.empty()) FailInChild(socket, failed);
  } else if (grant != Grant::kRoot) {
    gid_t group = kNobody;
    if (setgroups(1, &group) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      FailInChild(socket, std::string("dropping root: ") + std::strerror(errno));
    }
  }
  if (grant == Grant::kAmbient) {
    std::string failed = RaiseAmbient();
    if (!failed.empty()) FailInChild(socket, failed);
  }
  std::ifstream status_file("/proc/self/status");
  std::stringstream status;
  status << status_file.rdbuf();
  // With no_new_privs the exec would not gain the file's capabilities.
  if (grant == Grant::kFile && StatusLine(status.str(), "NoNewPrivs") != "0") {
    FailInChild(socket, "no_new_privs is set");
  }
  for (const CheckCall& c : kCheckCalls) {
    errno = 0;
    long result = MakeHarmlessClockCall(c.nr);
    if (result != -1 || errno != kCheckAnswer) {
      FailInChild(socket, std::string("the filter did not take ") + c.name + " (result " +
                              std::to_string(result) + ", " + std::strerror(errno) + ")");
    }
  }
  execv(argv[0], argv);
  FailInChild(socket, std::string("exec ") + argv[0] + ": " + std::strerror(errno));
}

class Report {
 public:
  explicit Report(const std::string& path) : out_(path, std::ios::trunc) {}
  bool ok() const { return out_.good(); }
  void Line(const std::string& text) { out_ << text << '\n' << std::flush; }

 private:
  std::ofstream out_;
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::string ReadMemory(pid_t pid, uint64_t address, size_t length) {
  std::string bytes(length, '\0');
  iovec local{bytes.data(), length};
  iovec remote{reinterpret_cast<void*>(address), length};
  ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

bool WriteMemory(pid_t pid, uint64_t address, const void* data, size_t length) {
  iovec local{const_cast<void*>(data), length};
  iovec remote{reinterpret_cast<void*>(address), length};
  return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

// Whether the timex record at `address` asks to change nothing (modes 0).
bool ReadOnlyTimex(pid_t pid, uint64_t address) {
  const std::string record = ReadMemory(pid, address, sizeof(timex));
  if (record.size() != sizeof(timex)) return false;
  timex state{};
  std::memcpy(&state, record.data(), sizeof state);
  return state.modes == 0;
}

// The /proc status text of process `pid`.
std::string StatusOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whether CAP_SYS_TIME is in the effective set of process `pid` (false when
// the set cannot be read).
bool HoldsClockCapability(pid_t pid) {
  const std::string effective = StatusLine(StatusOf(pid), "CapEff");
  char* end = nullptr;
  const unsigned long long set = std::strtoull(effective.c_str(), &end, 16);
  return end != effective.c_str() && *end == '\0' && ((set >> CAP_SYS_TIME) & 1) != 0;
}

// Who made the call and what it could do at that moment; the caller waits
// in the call while this runs.
std::string Caller(pid_t pid) {
  const std::string status = StatusOf(pid);
  std::string uid = StatusLine(status, "Uid");
  uid = uid.substr(0, uid.find_first_of(" \t"));
  std::string line = "uid=" + uid;
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb", "CapBnd"}) {
    line += std::string(" ") + set + "=" + StatusLine(status, set);
  }
  return line;
}

int Usage(const std::string& problem) {
  std::cerr << "quorvane_clock_supervisor: " << problem << "\n"
            << "usage: quorvane_clock_supervisor --answer ok|eperm|einval|capable --report FILE"
               " [--max-seconds N] [--grant file|ambient|root|none|service]"
               " [--time-status synced|unsynced] -- PROGRAM"
               " [ARGUMENT...]\n";
  return kSetUpFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string answer;
  std::string report_path;
  int max_seconds = 60;
  bool synced = false;
  Grant grant = Grant::kFile;
  int first = argc;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--") {
      first = i + 1;
      break;
    }
    if (i + 1 >= argc) return Usage(option + " needs a value");
    if (option == "--answer") {
      answer = argv[++i];
    } else if (option == "--report") {
      report_path = argv[++i];
    } else if (option == "--max-seconds") {
      max_seconds = std::atoi(argv[++i]);
    } else if (option == "--time-status") {
      const std::string value = argv[++i];
      if (value != "synced" && value != "unsynced") {
        return Usage("--time-status must be synced or unsynced");
      }
      synced = value == "synced";
    } else if (option == "--grant") {
      const std::string value = argv[++i];
      if (value == "file") {
        grant = Grant::kFile;
      } else if (value == "ambient") {
        grant = Grant::kAmbient;
      } else if (value == "root") {
        grant = Grant::kRoot;
      } else if (value == "none") {
        grant = Grant::kNone;
      } else if (value == "service") {
        grant = Grant::kService;
      } else {
        return Usage("--grant must be file, ambient, root, none or service");
      }
    } else {
      return Usage("unknown option " + option);
    }
  }
  if (answer != "ok" && answer != "eperm" && answer != "einval" && answer != "capable") {
    return Usage("--answer must be ok, eperm, einval or capable");
  }
  if (report_path.empty() || first >= argc || max_seconds <= 0) return Usage("missing arguments");
  Report report(report_path);
  if (!report.ok()) return Usage("cannot write " + report_path);

  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return Usage("socketpair");
  pid_t child = fork();
  if (child < 0) return Usage("fork");
  if (child == 0) {
    close(sockets[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    RunChild(sockets[1], grant, argv + first);
  }
  close(sockets[1]);
  report.Line("start pid=" + std::to_string(child));
  int listener = ReceiveFd(sockets[0]);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));

  seccomp_notif_sizes sizes{};
  syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
  std::vector<char> request_buffer(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> response_buffer(
      std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));

  size_t checks_seen = 0;
  bool set_up_ok = listener >= 0 && pidfd >= 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  while (set_up_ok) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      report.Line("timeout");
      kill(child, SIGKILL);
      break;
    }
    pollfd fds[2] = {{listener, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::fill(request_buffer.begin(), request_buffer.end(), 0);
      auto* call = reinterpret_cast<seccomp_notif*>(request_buffer.data());
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) continue;  // caller gone
      const pid_t pid = static_cast<pid_t>(call->pid);
      std::string caller = Caller(pid);
      std::string detail;
      if (call->data.nr == SYS_write) {
        detail = " text=" + Hex(ReadMemory(pid, call->data.args[1],
                                           std::min<uint64_t>(call->data.args[2], 256)));
      } else if (call->data.nr == SYS_clock_settime || call->data.nr == SYS_clock_adjtime) {
        detail = " clock=" + std::to_string(static_cast<int64_t>(call->data.args[0]));
        if (call->data.nr == SYS_clock_settime) {
          std::string wanted = ReadMemory(pid, call->data.args[1], sizeof(timespec));
          timespec requested{};
          if (wanted.size() == sizeof requested) {
            std::memcpy(&requested, wanted.data(), sizeof requested);
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            detail += " seconds=" + std::to_string(requested.tv_sec) +
                      " nanoseconds=" + std::to_string(requested.tv_nsec) + " at=" +
                      std::to_string(static_cast<int64_t>(now.tv_sec) * 1'000'000 +
                                     now.tv_nsec / 1000);
          }
        }
      }
      // The caller must still be in the call that was read about.
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &call->id) != 0) continue;

      std::fill(response_buffer.begin(), response_buffer.end(), 0);
      auto* response = reinterpret_cast<seccomp_notif_resp*>(response_buffer.data());
      response->id = call->id;
      std::string line;
      if (checks_seen < std::size(kCheckCalls)) {
        if (IsCheckCall(*call, checks_seen)) {
          response->error = -kCheckAnswer;
          if (++checks_seen == std::size(kCheckCalls)) line = "filter verified";
        } else {
          response->error = -EPERM;  // the child will not run the program
          line = std::string("unexpected call before the program: ") + CallName(call->data.nr);
        }
      } else if (call->data.nr == SYS_write) {
        // Observed only: the write itself goes ahead.
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        line = "write fd=1 " + caller + detail;
      } else if (call->data.nr == SYS_connect) {
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        line = "connect " + caller;
      } else if (const uint64_t record = call->data.nr == SYS_adjtimex ? call->data.args[0]
                                         : call->data.nr == SYS_clock_adjtime
                                             ? call->data.args[1]
                                             : 0;
                 record != 0 && ReadOnlyTimex(pid, record)) {
        // A read of the kernel's NTP state, answered from --time-status.
        timex state{};
        state.status = synced ? 0 : STA_UNSYNC;
        if (WriteMemory(pid, record, &state, sizeof state)) {
          response->val = synced ? TIME_OK : TIME_ERROR;
        } else {
          response->error = -EFAULT;
        }
        line = std::string("time status read call=") + CallName(call->data.nr) + " " + caller +
               " answer=" + (synced ? "synced" : "unsynced");
      } else {
        // Answered here; the kernel never runs the call.
        std::string given = answer;
        if (answer == "capable") given = HoldsClockCapability(pid) ? "ok" : "eperm";
        response->error = given == "ok" ? 0 : given == "eperm" ? -EPERM : -EINVAL;
        line = std::string("clock call=") + CallName(call->data.nr) + detail + " " + caller +
               " answer=" + given;
      }
      ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
      if (!line.empty()) report.Line(line);
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) break;  // the program has ended
  }
  if (!set_up_ok) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  char why[256] = {};
  ssize_t got = read(sockets[0], why, sizeof why - 1);
  if (got > 0) report.Line(std::string("set-up failed: ") + std::string(why, got - 1));
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  report.Line("exit code=" + std::to_string(code));
  return code;
}
