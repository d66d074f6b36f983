#include "platform/linux/windowing_linux.h"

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
#include "support/files.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

class LinuxWindowingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin never loads while the process could set the clock.
    ASSERT_TRUE(GiveUpClockPrivilege());
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QUORVANE_FAKE_BOX_RESULT");
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');  // a table's row
    record_ = ::testing::TempDir() + "quorvane-fake-box-" + test;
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
  LinuxWindowing windowing_{{"/nonexistent/" QUORVANE_BOX_PLUGIN_FILE, QUORVANE_FAKE_BOX_PLUGIN}};
};

// First in this file: once another test has loaded the plugin, it stays.
TEST_F(LinuxWindowingTest, WithoutADisplayTheConsoleIsUsedAndThePluginNeverLoaded) {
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

// Where each box goes with a display named: the plugin shows it, or says
// there is no display and leaves it to the console, or fails. A report it
// fails to show goes to standard error all the same, and the reason line
// goes there whatever shows the box.
struct BoxRow {
  const char* name;
  const char* display_variable;
  const char* plugin_result;  // what the stand-in plugin answers; nullptr: it shows the box
  bool plugin_found;
  const char* out;
  const char* err_after_reason;  // standard error after the reason line
  const char* record;            // what the plugin was given
  const char* outcome_raised;    // "" when the outcome box was shown
};

class BoxDestinations : public LinuxWindowingTest, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(BoxDestinations, FollowWhatThePluginCanDo) {
  const BoxRow& row = GetParam();
  setenv(row.display_variable, row.display_variable[0] == 'D' ? ":99" : "wayland-0", 1);
  if (row.plugin_result != nullptr) setenv("QUORVANE_FAKE_BOX_RESULT", row.plugin_result, 1);
  LinuxWindowing windowing(row.plugin_found ? std::vector<std::string>{QUORVANE_FAKE_BOX_PLUGIN}
                                            : std::vector<std::string>{"/nonexistent/" QUORVANE_BOX_PLUGIN_FILE});
  windowing.SetApplicationTitle("Quorvane v1.2");
  std::string out;
  std::string raised;
  const std::string err = Captured(STDERR_FILENO, [&] {
    out = Captured(STDOUT_FILENO, [&] {
      windowing.ReportFailureReason("quorvane: h: Read Timeout");
      try {
        windowing.ShowOutcomeBox(":o(");
      } catch (const Exception& e) {
        raised = std::string(e.ClassName()) + ": " + e.Message();
      }
      windowing.ShowLastChanceReport("Application Error", "report");
      windowing.ShowRuntimeErrorBox("Error", "Runtime error 217 at 00000000");
    });
  });
  EXPECT_EQ(out, row.out);
  EXPECT_EQ(err, std::string("quorvane: h: Read Timeout\n") + row.err_after_reason);
  EXPECT_EQ(PluginRecord(), row.record);
  EXPECT_EQ(raised, row.outcome_raised);
}

constexpr const char* kAllThreeBoxes =
    "0|Quorvane v1.2|:o(\n1|Application Error|report\n2|Error|Runtime error 217 at 00000000\n";
constexpr const char* kBothReports = "Application Error\nreport\nError\nRuntime error 217 at 00000000\n";

INSTANTIATE_TEST_SUITE_P(
    Plugins, BoxDestinations,
    ::testing::Values(
        BoxRow{"PluginShowsEveryBoxWithItsKind", "WAYLAND_DISPLAY", nullptr, true, "", "",
               kAllThreeBoxes, ""},
        BoxRow{"PluginWithoutADisplayLeavesEveryBoxToTheConsole", "DISPLAY", "1", true, ":o(\n",
               kBothReports, kAllThreeBoxes, ""},
        BoxRow{"PluginThatFailsFailsTheOutcomeBoxAndNoReport", "DISPLAY", "-1", true, "",
               kBothReports, kAllThreeBoxes, "EInOutError: The message box could not be shown"},
        BoxRow{"MissingPluginLeavesEveryBoxToTheConsole", "DISPLAY", nullptr, false, ":o(\n",
               kBothReports, "", ""}),
    RowName<BoxRow>);

// write(2) that takes nothing and reports no error. It gives in after many
// calls, so that a console that keeps trying fails this test instead of
// hanging it.
int zero_writes = 0;
constexpr int kZeroWritesBeforeGivingIn = 1000;
ssize_t WriteTakingNothing(int fd, const void* data, size_t size) {
  if (++zero_writes <= kZeroWritesBeforeGivingIn) return 0;
  return write(fd, data, size);
}

// A descriptor open for writing that no write can go to, and the write
// function the console uses on it.
struct Unwritable {
  int fd;
  LinuxWindowing::WriteFunction write = ::write;
};

Unwritable FullDevice() { return {open("/dev/full", O_WRONLY)}; }
Unwritable PipeWithNoReader() {
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0) return {-1};
  close(ends[0]);
  return {ends[1]};
}
Unwritable TakesNothing() { return {open("/dev/null", O_WRONLY), WriteTakingNothing}; }

struct WriteFailureRow {
  const char* name;
  Unwritable (*open)();
  const char* raised;  // by the outcome box
};

class WriteFailures : public LinuxWindowingTest,
                      public ::testing::WithParamInterface<WriteFailureRow> {};

// The outcome box and an answer raise rather than end the process (a pipe
// with no reader) or try again for ever (a write that takes nothing); the
// reason line is only a log line and a usage error is said on the way out:
// where standard error cannot take them, they are dropped without a word.
TEST_P(WriteFailures, FailTheOutcomeBoxAndAnAnswerAndDropTheReasonLineAndAUsageError) {
  const Unwritable target = GetParam().open();
  ASSERT_GE(target.fd, 0);
  LinuxWindowing windowing({}, target.write);
  zero_writes = 0;
  std::string raised = "nothing raised";
  WithDescriptorOn(STDOUT_FILENO, target.fd, [&] {
    try {
      windowing.ShowOutcomeBox(":o)");
    } catch (const Exception& e) {
      raised = std::string(e.ClassName()) + ": " + e.Message();
    }
  });
  EXPECT_EQ(raised, GetParam().raised);
  // An answer (--help, --version) fails as the outcome line does.
  std::string answer_raised = "nothing raised";
  WithDescriptorOn(STDOUT_FILENO, target.fd, [&] {
    try {
      windowing.ShowMessage("quorvane 1.2.0\n", Windowing::MessageKind::kAnswer);
    } catch (const Exception& e) {
      answer_raised = std::string(e.ClassName()) + ": " + e.Message();
    }
  });
  EXPECT_EQ(answer_raised, GetParam().raised);
  // The reason line and a usage error are dropped.
  WithDescriptorOn(STDERR_FILENO, target.fd, [&] {
    EXPECT_NO_THROW(windowing.ReportFailureReason("quorvane: h: Read Timeout"));
    EXPECT_NO_THROW(windowing.ShowMessage("quorvane: unknown option -x\n",
                                          Windowing::MessageKind::kUsageError));
  });
  if (target.write == WriteTakingNothing) {
    EXPECT_EQ(zero_writes, 4);  // once each, never again
  }
  close(target.fd);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, WriteFailures,
    ::testing::Values(
        WriteFailureRow{"FullStandardOutput", FullDevice,
                        "EInOutError: Cannot write to standard output: No space left on device"},
        WriteFailureRow{"PipeWithNoReader", PipeWithNoReader,
                        "EInOutError: Cannot write to standard output: Broken pipe"},
        WriteFailureRow{"WriteThatTakesNothing", TakesNothing,
                        "EInOutError: Cannot write to standard output: Nothing was written"}),
    RowName<WriteFailureRow>);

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

class ConsoleWrites : public LinuxWindowingTest, public ::testing::WithParamInterface<WriteRow> {
 protected:
  void SetUp() override {
    LinuxWindowingTest::SetUp();
    write_script = GetParam().script;
    write_calls = 0;
  }
  LinuxWindowing scripted_{{}, ScriptedWrite};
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

// Answers go to standard output, usage errors to standard error, never
// through the plugin, even with a display (where they cannot be written:
// WriteFailures).
TEST_F(LinuxWindowingTest, MessagesStayOnTheConsoleWhateverTheDisplay) {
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
