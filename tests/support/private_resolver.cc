// quorvane_private_resolver: runs a command whose host-name lookups cannot
// leave this machine.
//
// Usage (as root):
//   quorvane_private_resolver [--hosts NAME=ADDRESS]... [--loopback ADDRESS]...
//       [--no-name-server] [--queries FILE] [--max-seconds N] -- COMMAND...
//
// It enters fresh network and mount namespaces of its own (every mount made
// private first, so nothing below reaches the machine's own), brings up their
// loopback interface, and bind-mounts over /etc/resolv.conf one that names
// only 127.0.0.1 and over /etc/hosts one that names localhost and the
// --hosts entries; each --loopback IPv6 address is added to the loopback
// interface, so that a test can listen there (or leave it dead). While the command runs, a name server on 127.0.0.1:53
// answers every query "no such name", so that a lookup fails with "host not
// found"; with --no-name-server nothing answers and a lookup fails with "try
// again". Each name asked for is appended to FILE, one a line. The
// namespace has no interface but loopback, so nothing can leave the machine.
// The command finds QUORVANE_PRIVATE_RESOLVER=1 in its environment.
//
// Exit status: the command's (128 + N when signal N ended it), 124 when it
// outlived --max-seconds (default 30) and was killed, 77 when the namespaces
// cannot be entered (not root: a skip to ctest), 4 when the set-up failed.
#include <arpa/inet.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/name_server.h"

namespace {

using quorvane::testing::NxDomainServer;
using quorvane::testing::TemporaryDirectory;

constexpr int kCannotEnterNamespaces = 77;
constexpr int kSetUpFailed = 4;
constexpr int kTimedOut = 124;

int Fail(const std::string& what) {
  std::fprintf(stderr, "quorvane_private_resolver: %s: %s\n", what.c_str(), std::strerror(errno));
  return kSetUpFailed;
}

// The namespace's identity, e.g. "net:[4026531840]"; empty when unreadable.
std::string Namespace(const char* kind) {
  char target[128] = {};
  const std::string path = std::string("/proc/self/ns/") + kind;
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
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

// Adds the IPv6 `text` to lo with a prefix of 128; loopback does no
// duplicate address detection, so it is usable at once.
bool AddLoopbackAddress(const std::string& text) {
  in6_ifreq request{};
  if (inet_pton(AF_INET6, text.c_str(), &request.ifr6_addr) != 1) return false;
  request.ifr6_prefixlen = 128;
  request.ifr6_ifindex = static_cast<int>(if_nametoindex("lo"));
  int control = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  const bool added = request.ifr6_ifindex > 0 && ioctl(control, SIOCSIFADDR, &request) == 0;
  close(control);
  return added;
}

// Writes `text` to a file of the scratch folder and mounts it over `target`
// (inside this mount namespace alone).
bool MountOver(const TemporaryDirectory& scratch, const char* name, const std::string& text,
               const char* target) {
  const std::string path = scratch.File(name);
  std::ofstream(path) << text;
  chmod(path.c_str(), 0644);
  return mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kSetUpFailed;
}

int Usage(const char* problem) {
  std::fprintf(stderr,
               "quorvane_private_resolver: %s\nusage: quorvane_private_resolver [--hosts "
               "NAME=ADDRESS]... [--loopback ADDRESS]... [--no-name-server] [--queries FILE] [--max-seconds N] -- "
               "COMMAND...\n",
               problem);
  return kSetUpFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string hosts = "127.0.0.1 localhost\n";
  std::string queries_path;
  std::vector<std::string> loopback;
  bool name_server = true;
  int max_seconds = 30;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
    const std::string option = argv[first];
    if (option == "--no-name-server") {
      name_server = false;
      continue;
    }
    if (first + 1 >= argc) return Usage("an option lacks its value");
    const std::string value = argv[++first];
    if (option == "--hosts" && value.find('=') != std::string::npos) {
      hosts += value.substr(value.find('=') + 1) + " " + value.substr(0, value.find('=')) + "\n";
    } else if (option == "--loopback") {
      loopback.push_back(value);
    } else if (option == "--queries") {
      queries_path = value;
    } else if (option == "--max-seconds") {
      max_seconds = std::atoi(value.c_str());
    } else {
      return Usage("unknown option");
    }
  }
  if (first + 1 >= argc || max_seconds <= 0) return Usage("no command");

  // Never touch the machine's own resolver files: go on only in namespaces
  // that really differ from the ones this started in, with every mount
  // private, so that no mount below propagates out.
  const std::string outer_net = Namespace("net");
  const std::string outer_mnt = Namespace("mnt");
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "quorvane_private_resolver: SKIP: cannot enter namespaces: %s\n",
                 std::strerror(errno));
    return kCannotEnterNamespaces;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Fail("making the mounts private");
  }
  const std::string inner_net = Namespace("net");
  const std::string inner_mnt = Namespace("mnt");
  if (outer_net.empty() || outer_mnt.empty() || inner_net == outer_net ||
      inner_mnt == outer_mnt) {
    std::fprintf(stderr, "quorvane_private_resolver: not in fresh namespaces; refusing\n");
    return kSetUpFailed;
  }
  if (!BringUpLoopback()) return Fail("bringing up lo");
  for (const std::string& address : loopback) {
    if (!AddLoopbackAddress(address)) return Fail("adding " + address + " to lo");
  }
  std::unique_ptr<TemporaryDirectory> scratch;
  try {
    scratch = std::make_unique<TemporaryDirectory>("resolver");
  } catch (const std::exception&) {
    return Fail("making a scratch folder");
  }
  if (!MountOver(*scratch, "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
                 "/etc/resolv.conf")) {
    return Fail("mounting resolv.conf");
  }
  if (!MountOver(*scratch, "hosts", hosts, "/etc/hosts")) return Fail("mounting hosts");

  // Set before the server's thread starts: between fork and exec the child
  // may call nothing that could wait on that thread's locks.
  setenv("QUORVANE_PRIVATE_RESOLVER", "1", 1);
  std::unique_ptr<NxDomainServer> server;
  if (name_server) {
    server = std::make_unique<NxDomainServer>(queries_path, (max_seconds + 1) * 1000);
    if (!server->Listening()) return Fail("binding 127.0.0.1:53");
  }

  pid_t child = fork();
  if (child < 0) return Fail("fork");
  if (child == 0) {
    execvp(argv[first + 1], argv + first + 1);
    const char kCannotRun[] = "quorvane_private_resolver: cannot run the command\n";
    if (write(STDERR_FILENO, kCannotRun, sizeof kCannotRun - 1) < 0) _exit(127);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
