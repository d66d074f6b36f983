#include "platform/posix/windowing_posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock_privilege.h"
#include "rtl/exception.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

// Runs `action` with `fd` sent to a fresh file, and gives what it wrote there.
std::string Captured(int fd, const std::function<void()>& action) {
  char path[] = "/tmp/quorvane-capture-XXXXXX";
  int file = mkstemp(path);
  EXPECT_GE(file, 0);
  unlink(path);
  int saved = dup(fd);
  dup2(file, fd);
  try {
    action();
  } catch (...) {
    dup2(saved, fd);
    close(saved);
    close(file);
    throw;
  }
  dup2(saved, fd);
  close(saved);
  std::string text;
  char buffer[512];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(file);
  return text;
}

class PosixWindowingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin never loads while the process could set the clock.
    ASSERT_TRUE(GiveUpClockPrivilege());
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QUORVANE_FAKE_BOX_RESULT");
    record_ = ::testing::TempDir() + "quorvane-fake-box-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(record_.c_str());
    setenv("QUORVANE_FAKE_BOX_RECORD", record_.c_str(), 1);
    windowing_.SetApplicationTitle("Quorvane v1.2");
  }
  void TearDown() override { std::remove(record_.c_str()); }

  std::string PluginRecord() const {
    std::ifstream file(record_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string record_;
  PosixWindowing windowing_{{"/nonexistent/" QUORVANE_BOX_PLUGIN_FILE, QUORVANE_FAKE_BOX_PLUGIN}};
};

// First in this file: once another test has loaded the plugin, it stays.
TEST_F(PosixWindowingTest, WithoutADisplayTheConsoleIsUsedAndThePluginNeverLoaded) {
  std::string out = Captured(STDOUT_FILENO, [&] { windowing_.ShowOutcomeBox(":o)"); });
  std::string err = Captured(STDERR_FILENO, [&] {
    windowing_.ReportFailureReason("quorvane: 127.0.0.9: Read Timeout");
    windowing_.ShowLastChanceReport("Application Error",
                                    "Exception E in module q at 00000010.\r\nM.\r\n");
    windowing_.ShowRuntimeErrorBox("Error", "Runtime error 217 at 00000000");
  });
  EXPECT_EQ(out, ":o)\n");
  EXPECT_EQ(err,
            "quorvane: 127.0.0.9: Read Timeout\n"
            "Application Error\nException E in module q at 00000010.\r\nM.\r\n"
            "Error\nRuntime error 217 at 00000000\n");
  EXPECT_EQ(PluginRecord(), "");
  EXPECT_EQ(dlopen(QUORVANE_FAKE_BOX_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(PosixWindowingTest, WithADisplayThePluginShowsEveryBoxWithItsKind) {
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  std::string out;
  std::string err = Captured(STDERR_FILENO, [&] {
    out = Captured(STDOUT_FILENO, [&] {
      windowing_.ReportFailureReason("quorvane: h: Read Timeout");
      windowing_.ShowOutcomeBox(":o(");
      windowing_.ShowLastChanceReport("Application Error", "report");
      windowing_.ShowRuntimeErrorBox("Error", "Runtime error 217 at 00000000");
    });
  });
  EXPECT_EQ(out, "");
  // The reason line is for the log: on standard error beside the box.
  EXPECT_EQ(err, "quorvane: h: Read Timeout\n");
  EXPECT_EQ(
      PluginRecord(),
      "0|Quorvane v1.2|:o(\n1|Application Error|report\n2|Error|Runtime error 217 at 00000000\n");
}

TEST_F(PosixWindowingTest, APluginWithoutADisplayLeavesTheBoxToTheConsole) {
  setenv("DISPLAY", ":99", 1);
  setenv("QUORVANE_FAKE_BOX_RESULT", "1", 1);
  std::string out = Captured(STDOUT_FILENO, [&] { windowing_.ShowOutcomeBox(":o)"); });
  EXPECT_EQ(out, ":o)\n");
  EXPECT_EQ(PluginRecord(), "0|Quorvane v1.2|:o)\n");
}

TEST_F(PosixWindowingTest, APluginThatFailsMakesTheBoxFail) {
  setenv("DISPLAY", ":99", 1);
  setenv("QUORVANE_FAKE_BOX_RESULT", "-1", 1);
  EXPECT_THROW(windowing_.ShowOutcomeBox(":o)"), Exception);
}

// A plugin that fails while showing a report must not lose it: the report
// then goes to standard error, as on the console.
TEST_F(PosixWindowingTest, AReportThePluginFailsToShowGoesToStandardError) {
  setenv("DISPLAY", ":99", 1);
  setenv("QUORVANE_FAKE_BOX_RESULT", "-1", 1);
  const std::string report = "Exception E in module q at 00000010.\r\nM.\r\n";
  std::string err = Captured(STDERR_FILENO, [&] {
    windowing_.ShowLastChanceReport("Application Error", report);
    windowing_.ShowRuntimeErrorBox("Error", "Runtime error 217 at 00000000");
  });
  EXPECT_EQ(err, "Application Error\n" + report + "Error\nRuntime error 217 at 00000000\n");
  EXPECT_EQ(PluginRecord(),
            "1|Application Error|" + report + "\n2|Error|Runtime error 217 at 00000000\n");
}

TEST_F(PosixWindowingTest, AMissingPluginLeavesTheBoxToTheConsole) {
  setenv("DISPLAY", ":99", 1);
  PosixWindowing without_plugin({"/nonexistent/" QUORVANE_BOX_PLUGIN_FILE});
  std::string out = Captured(STDOUT_FILENO, [&] { without_plugin.ShowOutcomeBox(":o("); });
  EXPECT_EQ(out, ":o(\n");
}

// Runs the outcome box with standard output on `target` (opened for writing)
// and gives the Exception it raised.
std::string FailureWritingTo(PosixWindowing& windowing, int target) {
  int saved = dup(STDOUT_FILENO);
  dup2(target, STDOUT_FILENO);
  std::string failure = "nothing raised";
  try {
    windowing.ShowOutcomeBox(":o)");
  } catch (const Exception& e) {
    failure = std::string(e.ClassName()) + ": " + e.Message();
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return failure;
}

TEST_F(PosixWindowingTest, AFullStandardOutputRaises) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(FailureWritingTo(windowing_, full),
            "EInOutError: Cannot write to standard output: No space left on device");
  close(full);
}

TEST_F(PosixWindowingTest, APipeWithNoReaderRaisesInsteadOfEndingTheProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(FailureWritingTo(windowing_, ends[1]),
            "EInOutError: Cannot write to standard output: Broken pipe");
  close(ends[1]);
}

// write(2) that takes nothing and reports no error. It gives in after many
// calls, so that a console that keeps trying fails this test instead of
// hanging it.
int zero_writes = 0;
constexpr int kZeroWritesBeforeGivingIn = 1000;
ssize_t WriteTakingNothing(int fd, const void* data, size_t size) {
  if (++zero_writes <= kZeroWritesBeforeGivingIn) return 0;
  return write(fd, data, size);
}

TEST_F(PosixWindowingTest, AWriteThatTakesNothingRaisesInsteadOfTryingAgain) {
  zero_writes = 0;
  PosixWindowing windowing({}, WriteTakingNothing);
  int sink = open("/dev/null", O_WRONLY);
  ASSERT_GE(sink, 0);
  EXPECT_EQ(FailureWritingTo(windowing, sink),
            "EInOutError: Cannot write to standard output: Nothing was written");
  EXPECT_EQ(zero_writes, 1);
  close(sink);
}

// write(2) as a console may do it: each step of the script takes at most
// that many bytes, or (-1) is interrupted by a signal before it takes any;
// past the script, whole writes. A console that keeps writing fails
// (ENOSPC) after many calls instead of hanging the test.
std::vector<int> write_script;
size_t write_calls = 0;
constexpr size_t kWritesBeforeFull = 100;
ssize_t ScriptedWrite(int fd, const void* data, size_t size) {
  if (write_calls >= kWritesBeforeFull) {
    errno = ENOSPC;
    return -1;
  }
  if (write_calls++ < write_script.size()) {
    const int step = write_script[write_calls - 1];
    if (step < 0) {
      errno = EINTR;
      return -1;
    }
    size = std::min(size, static_cast<size_t>(step));
  }
  return write(fd, data, size);
}

struct WriteRow {
  const char* name;
  std::vector<int> script;
};

class ConsoleWrites : public PosixWindowingTest, public ::testing::WithParamInterface<WriteRow> {
 protected:
  void SetUp() override {
    PosixWindowingTest::SetUp();
    write_script = GetParam().script;
    write_calls = 0;
  }
  PosixWindowing scripted_{{}, ScriptedWrite};
};

// Every byte arrives once and in order, however the writes take them.
TEST_P(ConsoleWrites, CarryTheWholeLineAndTheWholeReport) {
  std::string out;
  EXPECT_NO_THROW(out = Captured(STDOUT_FILENO, [&] { scripted_.ShowOutcomeBox(":o)"); }));
  EXPECT_EQ(out, ":o)\n");
  // One call a step, and one for what is left after them.
  EXPECT_EQ(write_calls, write_script.size() + 1);

  const std::string report = "Exception EInOutError in module quorvane at 00001234.\r\nWhy.\r\n";
  write_calls = 0;
  const std::string err =
      Captured(STDERR_FILENO, [&] { scripted_.ShowLastChanceReport("Application Error", report); });
  EXPECT_EQ(err, "Application Error\n" + report);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ConsoleWrites,
                         ::testing::Values(WriteRow{"OneByteAtATime", {1, 1, 1}},
                                           WriteRow{"InterruptedBeforeAnyByte", {-1}},
                                           WriteRow{"InterruptedAgainAndAgain", {-1, -1, -1}},
                                           WriteRow{"ShortThenInterruptedThenShort", {2, -1, 1}}),
                         RowName<WriteRow>);

// The reason line is only a log line: where standard error cannot take it,
// it is dropped without a word, and the run goes on to its box.
TEST_F(PosixWindowingTest, AReasonLineThatCannotBeWrittenIsDropped) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int saved = dup(STDERR_FILENO);
  for (int target : {full, ends[1]}) {
    dup2(target, STDERR_FILENO);
    EXPECT_NO_THROW(windowing_.ReportFailureReason("quorvane: h: Read Timeout"));
  }
  zero_writes = 0;
  PosixWindowing taking_nothing({}, WriteTakingNothing);
  EXPECT_NO_THROW(taking_nothing.ReportFailureReason("quorvane: h: Read Timeout"));
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(full);
  close(ends[1]);
  EXPECT_EQ(zero_writes, 1);
}

// Answers go to standard output, usage errors to standard error, never
// through the plugin, even with a display; an answer that cannot be written
// raises as the console's outcome line does, a usage error is dropped.
TEST_F(PosixWindowingTest, MessagesStayOnTheConsoleWhateverTheDisplay) {
  setenv("DISPLAY", ":99", 1);
  std::string err;
  const std::string out = Captured(STDOUT_FILENO, [&] {
    err = Captured(STDERR_FILENO, [&] {
      windowing_.ShowMessage("quorvane 1.2.0\nline two\n", Windowing::MessageKind::kAnswer);
      windowing_.ShowMessage("quorvane: unknown option -x\n", Windowing::MessageKind::kUsageError);
    });
  });
  unsetenv("DISPLAY");
  EXPECT_EQ(out, "quorvane 1.2.0\nline two\n");
  EXPECT_EQ(err, "quorvane: unknown option -x\n");
  EXPECT_EQ(PluginRecord(), "");

  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int saved_out = dup(STDOUT_FILENO);
  int saved_err = dup(STDERR_FILENO);
  dup2(full, STDOUT_FILENO);
  dup2(full, STDERR_FILENO);
  std::string failure;
  try {
    windowing_.ShowMessage("x\n", Windowing::MessageKind::kAnswer);
  } catch (const Exception& e) {
    failure = std::string(e.ClassName()) + ": " + e.Message();
  }
  EXPECT_NO_THROW(windowing_.ShowMessage("y\n", Windowing::MessageKind::kUsageError));
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  close(full);
  EXPECT_EQ(failure, "EInOutError: Cannot write to standard output: No space left on device");
}

struct CandidatesRow {
  const char* name;
  std::string executable;
  std::vector<std::string> expected;
};

class BoxPluginCandidatesTest : public ::testing::TestWithParam<CandidatesRow> {};

// The plugin beside the program (a build folder), then in the lib folder
// beside its bin folder (an installed prefix).
TEST_P(BoxPluginCandidatesTest, AreBesideTheProgramThenInItsPrefixsLib) {
  EXPECT_EQ(BoxPluginCandidatesFor(GetParam().executable), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BoxPluginCandidatesTest,
    ::testing::Values(
        CandidatesRow{"Installed",
                      "/usr/bin/quorvane",
                      {"/usr/bin/quorvane-gtk.so", "/usr/bin/../lib/quorvane/quorvane-gtk.so"}},
        CandidatesRow{"BuildFolder",
                      "/src/build/release/quorvane",
                      {"/src/build/release/quorvane-gtk.so",
                       "/src/build/release/../lib/quorvane/quorvane-gtk.so"}},
        CandidatesRow{"AtTheRoot", "/quorvane", {"/quorvane-gtk.so", "/../lib/quorvane/quorvane-gtk.so"}},
        // Only the last slash divides: a dotted folder stays whole.
        CandidatesRow{"DottedFolder",
                      "/opt/q.v1/bin/quorvane",
                      {"/opt/q.v1/bin/quorvane-gtk.so",
                       "/opt/q.v1/bin/../lib/quorvane/quorvane-gtk.so"}},
        CandidatesRow{"NoFolder", "quorvane", {}},
        CandidatesRow{"Unknown", "", {}}),
    RowName<CandidatesRow>);

}  // namespace
}  // namespace quorvane::testing
