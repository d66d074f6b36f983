#include "e2e/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace quorvane::testing {
namespace {

// Variables the child must not inherit: a display would bring up the GTK box,
// and the shim's own are set per run.
bool Dropped(const std::string& entry) {
  for (const char* name :
       {"DISPLAY=", "WAYLAND_DISPLAY=", "LD_PRELOAD=", "QUORVANE_SHIM_RECORD=",
        "QUORVANE_SHIM_WALL_CLOCK_OFFSET=", "QUORVANE_LOOKUP_RECORD=", "TZ=", "ASAN_OPTIONS="}) {
    if (entry.rfind(name, 0) == 0) return true;
  }
  return false;
}

std::vector<ShimCall> ParseShimRecord(const std::string& text) {
  std::vector<ShimCall> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    ShimCall call;
    int64_t mono_s = 0, mono_ns = 0, real_s = 0, real_ns = 0;
    fields >> call.call >> call.clock >> call.requested_seconds >> call.requested_nanoseconds >>
        mono_s >> mono_ns >> real_s >> real_ns >> call.wall_clock_reads;
    call.monotonic_seconds = static_cast<double>(mono_s) + static_cast<double>(mono_ns) * 1e-9;
    call.realtime_seconds = static_cast<double>(real_s) + static_cast<double>(real_ns) * 1e-9;
    calls.push_back(call);
  }
  return calls;
}

}  // namespace

RunOutcome RunSafely(const ProgramRun& run) {
  TemporaryDirectory directory("e2e");
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--bounding-set", "-sys_time"};
  if (run.hermetic_lookups) {
    argv.insert(argv.end(), {QUORVANE_PRIVATE_RESOLVER, "--queries", directory.File("queries"),
                             "--max-seconds", std::to_string(run.deadline_ms / 1000 + 1), "--"});
  }
  argv.push_back(run.program);
  argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Dropped(*entry)) environment.emplace_back(*entry);
  }
  environment.push_back("QUORVANE_SHIM_RECORD=" + directory.File("shim"));
  std::string preload;
  if (run.preload_shim) preload = QUORVANE_CLOCK_SHIM;
  if (run.hermetic_lookups) {
    environment.push_back("QUORVANE_LOOKUP_RECORD=" + directory.File("lookups"));
    preload += (preload.empty() ? "" : ":") + std::string(QUORVANE_LOOKUP_RECORDER);
  }
  if (!preload.empty()) environment.push_back("LD_PRELOAD=" + preload);
  if (!run.tz.empty()) environment.push_back("TZ=" + run.tz);
  int64_t offset = 0;
  if (run.wall_clock != 0) {
    // This process's clock is the machine's own: the offset is read here,
    // just before the start, so the program's clock begins at wall_clock
    // (within the second) and runs on.
    offset = run.wall_clock - static_cast<int64_t>(std::time(nullptr));
    environment.push_back("QUORVANE_SHIM_WALL_CLOCK_OFFSET=" + std::to_string(offset));
  }
  // A sanitizer build wants its run-time first among the libraries; the
  // preloaded shim comes before it, which is harmless here.
  environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
  environment.insert(environment.end(), run.environment.begin(), run.environment.end());

  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  std::vector<char*> child_argv = pointers(argv);
  std::vector<char*> child_environment = pointers(environment);

  std::string out_path = run.stdout_path.empty() ? directory.File("out") : run.stdout_path;
  std::string err_path = directory.File("err");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that a run past its deadline goes with all it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  RunOutcome outcome;
  outcome.wall_clock_offset = offset;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  int spawned = posix_spawn(&child, child_argv[0], &files, &attributes, child_argv.data(),
                            child_environment.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));

  const auto deadline = start + std::chrono::milliseconds(run.deadline_ms);
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.exit_code = 128 + WTERMSIG(status);
  if (run.stdout_path.empty()) outcome.out = ReadWholeFile(out_path);
  outcome.err = ReadWholeFile(err_path);
  outcome.clock_calls = ParseShimRecord(ReadWholeFile(directory.File("shim")));
  std::istringstream names(ReadWholeFile(directory.File("queries")));
  for (std::string name; std::getline(names, name);) outcome.names_looked_up.push_back(name);
  std::istringstream resolved(ReadWholeFile(directory.File("lookups")));
  for (std::string name; std::getline(resolved, name);) outcome.names_resolved.push_back(name);
  return outcome;
}

}  // namespace quorvane::testing
