// quorvane_hermetic_resolver: runs a command whose host-name lookups stay on
// this machine and fail with "host not found".
//
// Usage (as root, inside fresh network and mount namespaces):
//   unshare -n -m quorvane_hermetic_resolver [--queries FILE] [--max-seconds N] -- COMMAND...
//
// It brings up the namespace's loopback interface, bind-mounts a resolv.conf
// that names only 127.0.0.1 over /etc/resolv.conf (inside the mount namespace
// alone), and answers every DNS query on 127.0.0.1:53 with NXDOMAIN while the
// command runs; without that answer a lookup fails with "try again" instead.
// Each name asked for is appended to FILE, one a line. The namespace has no
// interface but loopback, so nothing can leave the machine.
//
// Exit status: the command's (128 + N when signal N ended it), 124 when it
// outlived --max-seconds (default 30) and was killed, 3 when run outside
// fresh namespaces, 4 when the set-up failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kOutsideNamespaces = 3;
constexpr int kSetUpFailed = 4;
constexpr int kTimedOut = 124;
constexpr size_t kDnsHeaderSize = 12;
constexpr uint8_t kNxDomain = 3;

int Fail(const char* what) {
  std::fprintf(stderr, "quorvane_hermetic_resolver: %s: %s\n", what, std::strerror(errno));
  return kSetUpFailed;
}

std::string Namespace(const char* path) {
  char target[128] = {};
  ssize_t length = readlink(path, target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Both namespaces must differ from those of the process that started us
// (unshare execs us in its own place), or the mount below would change the
// resolver of the whole machine.
bool InFreshNamespaces() {
  const std::string parent = "/proc/" + std::to_string(getppid()) + "/ns/";
  for (const char* kind : {"net", "mnt"}) {
    std::string own = Namespace((std::string("/proc/self/ns/") + kind).c_str());
    std::string outside = Namespace((parent + kind).c_str());
    if (own.empty() || outside.empty() || own == outside) return false;
  }
  return true;
}

bool BringUpLoopback() {
  int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
  close(control);
  return up;
}

bool UseLoopbackResolver() {
  char path[] = "/tmp/quorvane-resolv-XXXXXX";
  int file = mkstemp(path);
  if (file < 0) return false;
  const char kConf[] = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  bool written = write(file, kConf, sizeof kConf - 1) == static_cast<ssize_t>(sizeof kConf - 1);
  close(file);
  bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  unlink(path);  // the mount keeps the file
  return mounted;
}

// The question's name in dotted form; empty when the packet is malformed.
std::string QuestionName(const uint8_t* packet, size_t size, size_t* end) {
  std::string name;
  size_t at = kDnsHeaderSize;
  while (at < size && packet[at] != 0) {
    size_t length = packet[at];
    if (length > 63 || at + 1 + length > size) return {};
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at + 1), length);
    at += 1 + length;
  }
  if (at + 5 > size) return {};
  *end = at + 5;  // the root label, then type and class
  return name;
}

// Answers one query with NXDOMAIN: the header and question echoed back, no
// records (any EDNS record of the query is dropped with the rest).
void AnswerOne(int server, std::ofstream& queries) {
  uint8_t packet[1500];
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  ssize_t size =
      recvfrom(server, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (size < static_cast<ssize_t>(kDnsHeaderSize)) return;
  size_t end = 0;
  std::string name = QuestionName(packet, static_cast<size_t>(size), &end);
  if (end == 0) return;
  if (queries.is_open()) queries << name << std::endl;
  packet[2] = static_cast<uint8_t>(0x80 | (packet[2] & 0x79));  // QR, opcode and RD kept
  packet[3] = static_cast<uint8_t>(0x80 | kNxDomain);           // RA, NXDOMAIN
  packet[4] = 0;
  packet[5] = 1;  // one question
  std::memset(packet + 6, 0, 6);
  sendto(server, packet, end, 0, reinterpret_cast<sockaddr*>(&from), from_size);
}

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kSetUpFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string queries_path;
  int max_seconds = 30;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
    if (std::strcmp(argv[first], "--queries") == 0 && first + 1 < argc) {
      queries_path = argv[++first];
    } else if (std::strcmp(argv[first], "--max-seconds") == 0 && first + 1 < argc) {
      max_seconds = std::atoi(argv[++first]);
    } else {
      std::fprintf(stderr, "quorvane_hermetic_resolver: unknown option %s\n", argv[first]);
      return kSetUpFailed;
    }
  }
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: quorvane_hermetic_resolver [--queries FILE] -- COMMAND...\n");
    return kSetUpFailed;
  }
  if (!InFreshNamespaces()) {
    std::fprintf(stderr, "quorvane_hermetic_resolver: run me under unshare -n -m\n");
    return kOutsideNamespaces;
  }
  if (!BringUpLoopback()) return Fail("bringing up lo");
  if (!UseLoopbackResolver()) return Fail("mounting resolv.conf");

  int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Fail("binding 127.0.0.1:53");
  }
  std::ofstream queries;
  if (!queries_path.empty()) queries.open(queries_path, std::ios::app);

  pid_t child = fork();
  if (child < 0) return Fail("fork");
  if (child == 0) {
    execvp(argv[first + 1], argv + first + 1);
    std::fprintf(stderr, "quorvane_hermetic_resolver: cannot run %s: %s\n", argv[first + 1],
                 std::strerror(errno));
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return ExitStatusOf(status);
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return kTimedOut;
    }
    pollfd ready{server, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0) AnswerOne(server, queries);
  }
}
