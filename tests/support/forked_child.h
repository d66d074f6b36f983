// Runs part of a test in a forked child, for what a test must not do to its
// own process (give up a capability for good, become another user, install a
// seccomp filter), and brings back what the child saw. Linux only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quorvane::testing {

inline constexpr int kChildDeadlineMs = 10'000;

// Forks, runs `in_child` in the child and returns what it returned (a plain
// struct or a number, sent back through a pipe). The child never returns
// into the test: it ends with _exit whatever `in_child` does.
// Notes: raises std::runtime_error when the child gave nothing back (it
// threw, died, or had not answered within `deadline_ms`, when it is killed).
template <typename Observation, typename Child>
Observation RunForked(const Child& in_child, int deadline_ms = kChildDeadlineMs) {
  static_assert(std::is_trivially_copyable_v<Observation>);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    int code = 1;
    try {
      Observation seen = in_child();
      code = write(fds[1], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen) ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    _exit(code);
  }
  close(fds[1]);
  Observation seen{};
  ssize_t got = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd readable{fds[0], POLLIN, 0};
    int ready = left > 0 ? poll(&readable, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 1) got = read(fds[0], &seen, sizeof seen);
    break;
  }
  close(fds[0]);
  if (got != static_cast<ssize_t>(sizeof seen)) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof seen) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the child gave no observation (wait status " +
                             std::to_string(status) + ")");
  }
  return seen;
}

}  // namespace quorvane::testing
