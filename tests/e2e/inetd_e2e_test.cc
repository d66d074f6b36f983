// The real Linux program on the console against openbsd-inetd's own time
// service on 127.0.0.1:37, which sends this machine's clock.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_helpers.h"
#include "e2e/program_runner.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// 127.0.0.1:37 listening, as /proc/net/tcp shows it (hex address and port,
// state 0A = LISTEN). Looking there makes no connection inetd would count.
bool TimePortListening() {
  std::string table = ReadWholeFile("/proc/net/tcp");
  return table.find(" 0100007F:0025 00000000:0000 0A ") != std::string::npos;
}

// inetd in the foreground with debug output, serving only its built-in time
// service on 127.0.0.1:37; stopped by its PID when the test ends.
class Inetd {
 public:
  Inetd() {
    char directory[] = "/tmp/quorvane-inetd-XXXXXX";
    if (mkdtemp(directory) == nullptr) return;
    directory_ = directory;
    std::ofstream(directory_ + "/inetd.conf")
        << "127.0.0.1:time\tstream\ttcp4\tnowait\troot\tinternal\n";
    std::string conf = directory_ + "/inetd.conf";
    std::string log = directory_ + "/log";
    const char* argv[] = {
        "/usr/bin/setpriv", "--bounding-set", "-sys_time", "/usr/sbin/inetd", "-d",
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
  Inetd(const Inetd&) = delete;
  Inetd& operator=(const Inetd&) = delete;
  ~Inetd() {
    Stop();
    std::remove((directory_ + "/inetd.conf").c_str());
    std::remove((directory_ + "/log").c_str());
    rmdir(directory_.c_str());
  }

  bool Listening() const { return pid_ > 0 && TimePortListening(); }

  // Stops inetd (bounded: SIGKILL after a second) and counts the connections
  // its debug output tells of.
  int StopAndCountConnections() {
    Stop();
    std::istringstream log(ReadWholeFile(directory_ + "/log"));
    int accepted = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("accept", 0) == 0) ++accepted;
    }
    return accepted;
  }

 private:
  void Stop() {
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

  std::string directory_;
  pid_t pid_ = -1;
};

struct ZoneCase {
  const char* name;
  const char* tz;
  const char* host;
};

class InetdTest : public ::testing::TestWithParam<ZoneCase> {};

// The program hands the clock local wall-clock time; converted back to UTC it
// must be the server's second, whatever the zone.
TEST_P(InetdTest, SetsTheClockToTheServersTimeInEveryZone) {
  Inetd inetd;
  ASSERT_TRUE(inetd.Listening()) << "127.0.0.1:37 is not inetd's (already taken?)";
  RunOutcome run = RunSafely({.arguments = {GetParam().host}, .tz = GetParam().tz});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ":o)\n");
  EXPECT_EQ(run.err, "");
  ASSERT_THAT(run.clock_calls, SizeIs(1));
  const ShimCall& call = run.clock_calls[0];
  EXPECT_EQ(call.requested_nanoseconds, 0);
  // inetd sends the whole second it read, a few ms before the call.
  EXPECT_GE(call.realtime_seconds - static_cast<double>(call.requested_seconds), 0.0);
  EXPECT_LT(call.realtime_seconds - static_cast<double>(call.requested_seconds), 2.0);
  EXPECT_EQ(inetd.StopAndCountConnections(), 2);
}

const ZoneCase kZoneCases[] = {
    {"Utc", "UTC0", "127.0.0.1"},
    {"HalfHourEastOfUtc", "<+0530>-5:30", "127.0.0.1"},
    // Daylight time is in force here from October to April, standard time otherwise.
    {"SydneyRules", "AEST-10AEDT,M10.1.0,M4.1.0/3", "127.0.0.1"},
    {"NewYorkRulesByLocalhost", "EST5EDT,M3.2.0,M11.1.0", "LocalHost"},
};

INSTANTIATE_TEST_SUITE_P(Zones, InetdTest, ::testing::ValuesIn(kZoneCases), RowName<ZoneCase>);

TEST(InetdWithoutShimTest, WithoutTheClockCapabilityTheClockIsNotSet) {
  Inetd inetd;
  ASSERT_TRUE(inetd.Listening()) << "127.0.0.1:37 is not inetd's (already taken?)";
  RunOutcome run = RunSafely({.arguments = {"127.0.0.1"}, .preload_shim = false});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, ":o(\n");
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.clock_calls, IsEmpty());
  EXPECT_EQ(inetd.StopAndCountConnections(), 2);
}

}  // namespace
}  // namespace quorvane::testing
