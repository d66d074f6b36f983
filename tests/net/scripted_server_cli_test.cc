// quorvane_scripted_server as the end-to-end tests run it: it says when it
// listens, plays one script per connection, counts them in a file, and exits
// by itself. Linux only.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock_platform.h"
#include "support/scripted_server.h"
#include "timeclient/id_time.h"

extern char** environ;

namespace quorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvane-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    if (pid_ > 0 && !Exited(0)) {
      kill(pid_, SIGKILL);
      Exited(2000);
    }
    fs::remove_all(directory_);
  }

  void Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), QUORVANE_SCRIPTED_SERVER);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }

  // Waits at most `within_ms` for the program to end; its exit status is in status_.
  bool Exited(int within_ms) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(within_ms);
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < until);
    return false;
  }

  // The port from the ready file, once it is there (0 after 5 s without).
  uint16_t ReadyPort() {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      std::string text = ReadFile(directory_ / "ready");
      if (!text.empty() && text.back() == '\n') return static_cast<uint16_t>(std::stoi(text));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  fs::path directory_;
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST_F(ServerProgram, PlaysOneScriptPerConnectionCountsThemAndEndsAfterTheLast) {
  Start({"--listen", "127.0.0.1:0", "--script", "time;close", "--script", "time+3600",
         "--ready-file", (directory_ / "ready").string(), "--count-file",
         (directory_ / "count").string(), "--max-connections", "2", "--max-seconds", "20"});
  const uint16_t port = ReadyPort();
  ASSERT_NE(port, 0) << "no ready file";
  EXPECT_EQ(ReadFile(directory_ / "count"), "0\n");

  FakeClockPlatform clock;
  TIdTime time(nullptr, clock);
  time.SetHost("127.0.0.1");
  time.SetPort(port);
  const uint32_t first = time.ReadServerSeconds();
  const uint32_t second = time.ReadServerSeconds();
  EXPECT_LE(static_cast<uint32_t>(first - Rfc868Now()) + 1, 2u);  // within a second of now
  EXPECT_LE(static_cast<uint32_t>(second - Rfc868Now(3600)) + 1, 2u);

  ASSERT_TRUE(Exited(5000)) << "still running after its last connection";
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(ReadFile(directory_ / "count"), "2\n");
}

// The sent file holds the last send: the connection, and when it began by
// this machine's wall clock.
TEST_F(ServerProgram, NotesWhenItLastSent) {
  Start({"--listen", "127.0.0.1:0", "--script", "hex:E9;wait:300;hex:3C7F00;close",
         "--ready-file", (directory_ / "ready").string(), "--sent-file",
         (directory_ / "sent").string(), "--max-connections", "1", "--max-seconds", "20"});
  const uint16_t port = ReadyPort();
  ASSERT_NE(port, 0) << "no ready file";
  FakeClockPlatform clock;
  TIdTime time(nullptr, clock);
  time.SetHost("127.0.0.1");
  time.SetPort(port);
  const auto wall_us = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = wall_us();
  EXPECT_EQ(time.ReadServerSeconds(), 0xE93C7F00u);
  const int64_t after = wall_us();
  ASSERT_TRUE(Exited(5000));
  std::istringstream sent(ReadFile(directory_ / "sent"));
  int connection = 0;
  int64_t at_us = 0;
  ASSERT_TRUE(sent >> connection >> at_us);
  EXPECT_EQ(connection, 1);
  // The second piece, 300 ms after the first.
  EXPECT_GE(at_us, before + 300'000 - 20'000);
  EXPECT_LE(at_us, after);
}

TEST_F(ServerProgram, EndsByItselfAfterMaxSeconds) {
  Start({"--listen", "127.0.0.1:0", "--script", "silence:60000", "--ready-file",
         (directory_ / "ready").string(), "--max-seconds", "1"});
  ASSERT_NE(ReadyPort(), 0);
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(Exited(1000 + 3000));
  EXPECT_EQ(status_, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000 + 3000));
}

TEST_F(ServerProgram, RefusesABadScript) {
  Start({"--listen", "127.0.0.1:0", "--script", "hex:ABC"});
  ASSERT_TRUE(Exited(5000));
  EXPECT_EQ(status_, 2);
}

}  // namespace
}  // namespace quorvane::testing
