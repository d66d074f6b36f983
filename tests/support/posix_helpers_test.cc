// The Linux helpers the safety net rests on: a seccomp filter answers each
// call its rules name and nothing else, the capability reader agrees with
// the kernel's other accounts, and a forked child always comes back.
#include <fcntl.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/capabilities.h"
#include "support/files.h"
#include "support/forked_child.h"
#include "support/seccomp_filter.h"

namespace quorvane::testing {
namespace {

// What each call came back with in a child behind the filter: the errno of
// a failure, 0 for a success.
struct Answers {
  char setup_error[120] = {};
  int clock_settime = -1;
  int settimeofday = -1;
  int clock_adjtime = -1;
  int adjtimex = -1;
  int write_to_watched = -1;
  int write_to_other = -1;
  int getpid = -1;
};

int ErrnoOf(long result) { return result == -1 ? errno : 0; }

// Codes that no kernel path gives these calls, so each answer shows which
// rule gave it.
constexpr int kFirstRule = ENOTRECOVERABLE;
constexpr int kWriteRule = EBADMSG;
constexpr int kLastRule = ENOTUNIQ;

// The first rule that names a call answers it, whatever follows; a rule on
// one descriptor's writes lets other writes through and leaves the rules
// after it working.
TEST(SeccompFilter, AnswersEachNamedCallByItsFirstRuleAndNothingElse) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int other = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const Answers seen = RunForked<Answers>([&] {
    Answers answers;
    std::string error;
    if (!SeccompFilter()
             .Answer(SYS_clock_settime, SECCOMP_RET_ERRNO | kFirstRule)
             .AnswerWritesTo(pipe_fds[1], SECCOMP_RET_ERRNO | kWriteRule)
             .AnswerClockCalls(SECCOMP_RET_ERRNO | kLastRule)
             .Install(&error)) {
      std::snprintf(answers.setup_error, sizeof answers.setup_error, "%s", error.c_str());
      return answers;
    }
    answers.clock_settime = ErrnoOf(MakeHarmlessClockCall(SYS_clock_settime));
    answers.settimeofday = ErrnoOf(MakeHarmlessClockCall(SYS_settimeofday));
    answers.clock_adjtime = ErrnoOf(MakeHarmlessClockCall(SYS_clock_adjtime));
    answers.adjtimex = ErrnoOf(MakeHarmlessClockCall(SYS_adjtimex));
    answers.write_to_watched = ErrnoOf(write(pipe_fds[1], "x", 1));
    answers.write_to_other = ErrnoOf(write(other, "x", 1));
    answers.getpid = ErrnoOf(syscall(SYS_getpid));
    return answers;
  });
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(other);
  ASSERT_STREQ(seen.setup_error, "");
  EXPECT_EQ(seen.clock_settime, kFirstRule);
  EXPECT_EQ(seen.settimeofday, kLastRule);
  EXPECT_EQ(seen.clock_adjtime, kLastRule);
  EXPECT_EQ(seen.adjtimex, kLastRule);
  EXPECT_EQ(seen.write_to_watched, kWriteRule);
  EXPECT_EQ(seen.write_to_other, 0);
  EXPECT_EQ(seen.getpid, 0);
}

// The address-family rule, as a service's RestrictAddressFamilies= list:
// the families named pass, every other one gets the answer, and the clock
// rule after it still works.
TEST(SeccompFilter, AnswersSocketsOfTheFamiliesNotAllowed) {
  struct Seen {
    int inet = -1, inet6 = -1, unix_socket = -1, unix_pair = -1, clock_settime = -1;
    char setup_error[128] = {};
  };
  const Seen seen = RunForked<Seen>([] {
    Seen answers;
    std::string error;
    if (!SeccompFilter()
             .AnswerSocketsOutside({AF_INET, AF_INET6}, SECCOMP_RET_ERRNO | EAFNOSUPPORT)
             .AnswerClockCalls(SECCOMP_RET_ERRNO | kLastRule)
             .Install(&error)) {
      std::snprintf(answers.setup_error, sizeof answers.setup_error, "%s", error.c_str());
      return answers;
    }
    auto opened = [](int fd) {
      const int result = ErrnoOf(fd);
      if (fd >= 0) close(fd);
      return result;
    };
    answers.inet = opened(socket(AF_INET, SOCK_STREAM, 0));
    answers.inet6 = opened(socket(AF_INET6, SOCK_STREAM, 0));
    answers.unix_socket = opened(socket(AF_UNIX, SOCK_STREAM, 0));
    int pair[2];
    answers.unix_pair = ErrnoOf(socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    answers.clock_settime = ErrnoOf(MakeHarmlessClockCall(SYS_clock_settime));
    return answers;
  });
  ASSERT_STREQ(seen.setup_error, "");
  EXPECT_EQ(seen.inet, 0);
  EXPECT_EQ(seen.inet6, 0);
  EXPECT_EQ(seen.unix_socket, EAFNOSUPPORT);
  EXPECT_EQ(seen.unix_pair, EAFNOSUPPORT);
  EXPECT_EQ(seen.clock_settime, kLastRule);
}

// Read from /proc, the sets must be what libcap and prctl report.
TEST(CapabilitySets, AgreeWithTheKernelsOtherAccounts) {
  const CapabilitySets sets = ReadCapabilitySets();
  cap_t caps = cap_get_proc();
  ASSERT_NE(caps, nullptr);
  for (cap_value_t capability = 0; capability <= CAP_LAST_CAP; ++capability) {
    const uint64_t bit = CapabilitySets::Bit(capability);
    for (auto [flag, set] : {std::pair{CAP_EFFECTIVE, sets.effective},
                             std::pair{CAP_PERMITTED, sets.permitted},
                             std::pair{CAP_INHERITABLE, sets.inheritable}}) {
      cap_flag_value_t value = CAP_CLEAR;
      cap_get_flag(caps, capability, flag, &value);
      EXPECT_EQ((set & bit) != 0, value == CAP_SET) << "capability " << capability;
    }
    EXPECT_EQ((sets.bounding & bit) != 0, prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1)
        << "capability " << capability;
    EXPECT_EQ((sets.ambient & bit) != 0,
              prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0) == 1)
        << "capability " << capability;
  }
  cap_free(caps);
}

TEST(RunForked, BringsBackWhatTheChildReturned) {
  const pid_t parent = getpid();
  EXPECT_EQ(RunForked<pid_t>([] { return getppid(); }), parent);
}

TEST(RunForked, RaisesWhenTheChildThrowsOrOutlivesItsDeadline) {
  EXPECT_THROW(RunForked<int>([]() -> int { throw std::runtime_error("in the child"); }),
               std::runtime_error);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RunForked<int>(
                   [] {
                     std::this_thread::sleep_for(std::chrono::seconds(30));
                     return 0;
                   },
                   200),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(TemporaryDirectory, OpensToEveryoneCopiesReadableAndGoesWithItsContent) {
  namespace fs = std::filesystem;
  std::string path;
  {
    TemporaryDirectory directory("helpers");
    path = directory.Path();
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    directory.OpenToEveryone();
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_all,
              fs::perms::others_read | fs::perms::others_exec);
    const std::string program = directory.CopyIn("/proc/self/exe", "program");
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::others_all,
              fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(directory.File("text")) << "abc";
    chmod(directory.File("text").c_str(), 0600);
    const std::string copy = directory.CopyIn(directory.File("text"), "copy");
    EXPECT_EQ(ReadWholeFile(copy), "abc");
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::others_all, fs::perms::others_read);
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quorvane::testing
