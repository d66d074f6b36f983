// The Windows windowing layer on a window station that nobody can see (a
// service's, or a scheduled task's run whether the user is logged on or not):
// no box at all, and every call returns at once; and the reason for a ":o(",
// which goes to the Application event log on every station. The test makes a
// window station of its own, which is never visible, and moves the process
// onto it for the length of a case; a CBT hook on the thread counts every
// window the layer tries to make and refuses it, so no box ever waits for a
// click. The event log's calls are replaced in the import table and only
// recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"
#include "platform/windowing.h"
#include "rtl/exception.h"
#include "support/import_patch.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

int g_windows_tried = 0;

LRESULT CALLBACK RefuseEveryWindow(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    ++g_windows_tried;
    return 1;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool Visible(HWINSTA station) {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  return GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

// A window station of the test's own that nobody can see, ready to move
// onto, and the hook that refuses every window.
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = GetProcessWindowStation();
    ASSERT_NE(own_, nullptr);
    if (!Visible(own_)) GTEST_SKIP() << "this process's own window station is not visible";
    const std::string name = "QuorvaneUnseen" + std::to_string(GetCurrentProcessId());
    unseen_ = CreateWindowStationA(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(unseen_, nullptr) << "CreateWindowStationA failed: " << GetLastError();
    ASSERT_FALSE(Visible(unseen_)) << "a new window station is visible";
    hook_ = SetWindowsHookExA(WH_CBT, RefuseEveryWindow, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook_, nullptr);
    g_windows_tried = 0;
  }

  void TearDown() override {
    if (own_ != nullptr) SetProcessWindowStation(own_);
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    if (unseen_ != nullptr) CloseWindowStation(unseen_);
  }

  HWINSTA own_ = nullptr;
  HWINSTA unseen_ = nullptr;
  HHOOK hook_ = nullptr;
};

struct BoxCase {
  const char* name;
  std::function<void(Windowing&)> show;
};

class UnseenStationTest : public StationTest, public ::testing::WithParamInterface<BoxCase> {
 protected:
  // Shows the case's box; a refused box may raise, which is not the point.
  void Show() {
    try {
      GetParam().show(SystemWindowing());
    } catch (const Exception&) {
    }
  }
};

TEST_P(UnseenStationTest, OnAVisibleStationTheBoxIsTried) {
  Show();
  EXPECT_EQ(g_windows_tried, 1);
}

TEST_P(UnseenStationTest, OnAnUnseenStationNoWindowIsTriedAndTheCallReturns) {
  ASSERT_TRUE(SetProcessWindowStation(unseen_)) << GetLastError();
  EXPECT_NO_THROW(GetParam().show(SystemWindowing()));
  EXPECT_EQ(g_windows_tried, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, UnseenStationTest,
    ::testing::Values(
        BoxCase{"Outcome", [](Windowing& w) { w.ShowOutcomeBox(":o)"); }},
        BoxCase{"LastChanceReport",
                [](Windowing& w) { w.ShowLastChanceReport("Application Error", "Exception"); }},
        BoxCase{"RuntimeErrorBox",
                [](Windowing& w) { w.ShowRuntimeErrorBox("Error", "Runtime error 217"); }}),
    RowName<BoxCase>);

// --- the reason for a ":o(" in the Application log ---------------------------

// advapi32's event-log calls as this program imports them, replaced while a
// case runs: each call is written down, one line a call, and none reaches
// the log.
std::vector<std::string> g_event_log_calls;
HANDLE g_source_to_give = nullptr;
const HANDLE kSource = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5eed));

std::string HandleName(HANDLE handle) { return handle == kSource ? "source" : "another handle"; }

HANDLE WINAPI RecordingRegisterEventSourceA(LPCSTR server, LPCSTR source) {
  g_event_log_calls.push_back(std::string("RegisterEventSourceA(") +
                              (server == nullptr ? "this machine" : server) + ", " +
                              (source == nullptr ? "no source" : source) + ")");
  return g_source_to_give;
}

BOOL WINAPI RecordingReportEventA(HANDLE log, WORD type, WORD category, DWORD id, PSID user,
                                  WORD string_count, DWORD data_size, LPCSTR* strings,
                                  LPVOID data) {
  std::string call = "ReportEventA(" + HandleName(log) + ", type " + std::to_string(type) +
                     ", category " + std::to_string(category) + ", event " + std::to_string(id) +
                     (user == nullptr ? ", no user" : ", a user") + ", " +
                     std::to_string(string_count) + " strings:";
  for (WORD i = 0; i < string_count && strings != nullptr; ++i)
    call += std::string(" [") + strings[i] + "]";
  call += ", " + std::to_string(data_size) + " bytes" + (data == nullptr ? "" : " of data") + ")";
  g_event_log_calls.push_back(call);
  return TRUE;
}

BOOL WINAPI RecordingDeregisterEventSource(HANDLE log) {
  g_event_log_calls.push_back("DeregisterEventSource(" + HandleName(log) + ")");
  return TRUE;
}

struct StationCase {
  const char* name;
  bool unseen;
};

class EventLogTest : public StationTest, public ::testing::WithParamInterface<StationCase> {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_event_log_calls.clear();
    g_source_to_give = kSource;
    if (GetParam().unseen) {
      ASSERT_TRUE(SetProcessWindowStation(unseen_)) << GetLastError();
    }
  }

  // ReportFailureReason with the three calls replaced; what they saw.
  std::vector<std::string> Report(const std::string& line) {
    void** register_slot = ImportSlot("advapi32.dll", "RegisterEventSourceA");
    void** report_slot = ImportSlot("advapi32.dll", "ReportEventA");
    void** deregister_slot = ImportSlot("advapi32.dll", "DeregisterEventSource");
    if (register_slot == nullptr || report_slot == nullptr || deregister_slot == nullptr) {
      ADD_FAILURE() << "the event log's calls are not all imported from advapi32.dll";
      return {};
    }
    ImportPatch register_patch(register_slot,
                               reinterpret_cast<void*>(&RecordingRegisterEventSourceA));
    ImportPatch report_patch(report_slot, reinterpret_cast<void*>(&RecordingReportEventA));
    ImportPatch deregister_patch(deregister_slot,
                                 reinterpret_cast<void*>(&RecordingDeregisterEventSource));
    EXPECT_NO_THROW(SystemWindowing().ReportFailureReason(line));
    return g_event_log_calls;
  }
};

// One warning (type 2), event 100 of source "Quorvane" on this machine, no
// category, no user, the line as its one string and nothing else; the source
// let go again. On an unseen station too: a scheduled task's run has no
// other report.
TEST_P(EventLogTest, TheReasonIsOneWarningEventWithTheLineAsItsText) {
  const std::string line = "quorvane: 127.0.0.9: Socket Error # 10061 Connection refused.";
  EXPECT_EQ(Report(line),
            (std::vector<std::string>{
                "RegisterEventSourceA(this machine, Quorvane)",
                "ReportEventA(source, type 2, category 0, event 100, no user, 1 strings: [" + line +
                    "], 0 bytes)",
                "DeregisterEventSource(source)"}));
  EXPECT_EQ(g_windows_tried, 0);
}

// The log refused: nothing is reported and nothing raised.
TEST_P(EventLogTest, WithoutAnEventSourceNothingElseIsCalled) {
  g_source_to_give = nullptr;
  EXPECT_EQ(Report("quorvane: h: Read Timeout"),
            (std::vector<std::string>{"RegisterEventSourceA(this machine, Quorvane)"}));
}

INSTANTIATE_TEST_SUITE_P(Stations, EventLogTest,
                         ::testing::Values(StationCase{"Visible", false},
                                           StationCase{"Unseen", true}),
                         RowName<StationCase>);

}  // namespace
}  // namespace quorvane::testing
