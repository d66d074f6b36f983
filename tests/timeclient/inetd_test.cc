// The client against a real RFC 868 server: openbsd-inetd's built-in time
// service on 127.0.0.1:37, started here in the foreground and stopped by its
// process id. Its count is this machine's clock, so the client's reading must
// match the clock to within a second. Linux only.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_clock_platform.h"
#include "netbase/exceptions.h"
#include "support/scripted_server.h"
#include "timeclient/id_time.h"

extern char** environ;

namespace quorvane::testing {
namespace {

constexpr const char* kInetd = "/usr/sbin/inetd";
using Clock = std::chrono::steady_clock;

// inetd -i on a configuration of its own, for the life of the object.
class Inetd {
 public:
  Inetd() {
    char pattern[] = "/tmp/quorvane-inetd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    std::string config = directory_ + "/inetd.conf";
    std::ofstream(config) << "127.0.0.1:time\tstream\ttcp4\tnowait\troot\tinternal\n";
    std::string program = kInetd;
    std::string foreground = "-i";
    char* argv[] = {program.data(), foreground.data(), config.data(), nullptr};
    if (posix_spawn(&pid_, kInetd, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  Inetd(const Inetd&) = delete;
  Inetd& operator=(const Inetd&) = delete;
  ~Inetd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!Reaped(2000)) {
        kill(pid_, SIGKILL);
        Reaped(2000);
      }
    }
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  bool Started() const { return pid_ > 0; }

 private:
  bool Reaped(int within_ms) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(within_ms);
    while (Clock::now() < until) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string directory_;
  pid_t pid_ = -1;
};

int64_t SecondsApart(uint32_t count, uint32_t now) {
  return static_cast<int64_t>(static_cast<int32_t>(count - now));  // modulo 2^32
}

TEST(InetdTimeService, CountMatchesThisMachinesClock) {
  if (access(kInetd, X_OK) != 0) GTEST_SKIP() << kInetd << " is not installed (openbsd-inetd)";
  Inetd inetd;
  ASSERT_TRUE(inetd.Started());
  FakeClockPlatform clock;  // ticks and zone only; this test never sets a clock
  TIdTime time(nullptr, clock);
  time.SetHost("127.0.0.1");

  // inetd needs a moment before it listens; a refused connect means not yet.
  uint32_t count = 0;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    try {
      count = time.ReadServerSeconds();
      break;
    } catch (const EIdSocketError& raised) {
      ASSERT_EQ(raised.LastError(), kWsaEconnrefused) << raised.Message();
      ASSERT_LT(Clock::now(), until) << "inetd did not listen on 127.0.0.1:37 within 5 s";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_LE(std::abs(SecondsApart(count, Rfc868Now())), 1) << count;

  // The probe reads the same 4 bytes and the server's close.
  const std::string answer = time.ConnectAndReadAll();
  ASSERT_EQ(answer.size(), 4u);
  const uint32_t probed = uint32_t{static_cast<uint8_t>(answer[0])} << 24 |
                          uint32_t{static_cast<uint8_t>(answer[1])} << 16 |
                          uint32_t{static_cast<uint8_t>(answer[2])} << 8 |
                          uint32_t{static_cast<uint8_t>(answer[3])};
  EXPECT_LE(std::abs(SecondsApart(probed, Rfc868Now())), 1);

  // In a UTC zone the local time is the clock's UTC time, as days since 1899-12-30.
  const double unix_seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double now_days = 25569.0 + unix_seconds / 86400;  // 25569: 1970-01-01
  EXPECT_NEAR(time.ComputeLocalTime(), now_days, 1.5 / 86400);
  EXPECT_FALSE(time.Connected());
}

}  // namespace
}  // namespace quorvane::testing
