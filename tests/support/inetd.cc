#include "support/inetd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace quorvane::testing {
namespace {

// 127.0.0.1:37 listening, as /proc/net/tcp shows it (hex address and port,
// state 0A = LISTEN). Looking there makes no connection inetd would count.
bool TimePortListening() {
  return ReadWholeFile("/proc/net/tcp").find(" 0100007F:0025 00000000:0000 0A ") !=
         std::string::npos;
}

}  // namespace

bool Inetd::Installed() { return access(kProgram, X_OK) == 0; }

Inetd::Inetd() {
  const std::string conf = directory_.File("inetd.conf");
  const std::string log = directory_.File("log");
  std::ofstream(conf) << "127.0.0.1:time\tstream\ttcp4\tnowait\troot\tinternal\n";
  // -d: the foreground, and a line for every connection it accepts.
  const char* argv[] = {"/usr/bin/setpriv", "--bounding-set", "-sys_time", kProgram, "-d",
                        conf.c_str(),       nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  if (posix_spawn(&pid_, argv[0], &files, nullptr, const_cast<char**>(argv), environ) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&files);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pid_ > 0 && !TimePortListening() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Inetd::~Inetd() { Stop(); }

bool Inetd::Listening() const { return pid_ > 0 && TimePortListening(); }

int Inetd::StopAndCountConnections() {
  Stop();
  std::istringstream log(ReadWholeFile(directory_.File("log")));
  int accepted = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("accept", 0) == 0) ++accepted;
  }
  return accepted;
}

void Inetd::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i == 99) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
}

}  // namespace quorvane::testing
