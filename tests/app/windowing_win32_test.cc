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

#include "platform/win32/ansi_text.h"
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

// A wide text as UTF-8, to compare with a literal.
std::string Utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "(not convertible)";
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.pop_back();  // the terminating null
  return narrow;
}

HANDLE WINAPI RecordingRegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
  g_event_log_calls.push_back("RegisterEventSourceW(" +
                              (server == nullptr ? std::string("this machine") : Utf8(server)) +
                              ", " + Utf8(source) + ")");
  return g_source_to_give;
}

BOOL WINAPI RecordingReportEventW(HANDLE log, WORD type, WORD category, DWORD id, PSID user,
                                  WORD string_count, DWORD data_size, LPCWSTR* strings,
                                  LPVOID data) {
  std::string call = "ReportEventW(" + HandleName(log) + ", type " + std::to_string(type) +
                     ", category " + std::to_string(category) + ", event " + std::to_string(id) +
                     (user == nullptr ? ", no user" : ", a user") + ", " +
                     std::to_string(string_count) + " strings:";
  for (WORD i = 0; i < string_count && strings != nullptr; ++i)
    call += " [" + Utf8(strings[i]) + "]";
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

  // `report` with the three calls replaced (and every window refused); what
  // they saw.
  std::vector<std::string> Recorded(const std::function<void(Windowing&)>& report) {
    void** register_slot = ImportSlot("advapi32.dll", "RegisterEventSourceW");
    void** report_slot = ImportSlot("advapi32.dll", "ReportEventW");
    void** deregister_slot = ImportSlot("advapi32.dll", "DeregisterEventSource");
    if (register_slot == nullptr || report_slot == nullptr || deregister_slot == nullptr) {
      ADD_FAILURE() << "the event log's calls are not all imported from advapi32.dll";
      return {};
    }
    ImportPatch register_patch(register_slot,
                               reinterpret_cast<void*>(&RecordingRegisterEventSourceW));
    ImportPatch report_patch(report_slot, reinterpret_cast<void*>(&RecordingReportEventW));
    ImportPatch deregister_patch(deregister_slot,
                                 reinterpret_cast<void*>(&RecordingDeregisterEventSource));
    try {
      report(SystemWindowing());
    } catch (const Exception&) {
      // A refused box; the calls made are the point.
    }
    return g_event_log_calls;
  }

  std::vector<std::string> Report(const std::string& line) {
    return Recorded([&](Windowing& w) { EXPECT_NO_THROW(w.ReportFailureReason(line)); });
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
                "RegisterEventSourceW(this machine, Quorvane)",
                "ReportEventW(source, type 2, category 0, event 100, no user, 1 strings: [" + line +
                    "], 0 bytes)",
                "DeregisterEventSource(source)"}));
  EXPECT_EQ(g_windows_tried, 0);
}

// The log refused: nothing is reported and nothing raised.
TEST_P(EventLogTest, WithoutAnEventSourceNothingElseIsCalled) {
  g_source_to_give = nullptr;
  EXPECT_EQ(Report("quorvane: h: Read Timeout"),
            (std::vector<std::string>{"RegisterEventSourceW(this machine, Quorvane)"}));
}

// The line is in the ANSI code page, and the event log keeps UTF-16: cp1252's
// "\x80 \x96 \x93\x94" is "€ – “”" there, not four escapes.
TEST_P(EventLogTest, TheLineIsConvertedFromTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  const std::vector<std::string> calls = Report("quorvane: h: \x80 \x96 \x93\x94");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1],
            "ReportEventW(source, type 2, category 0, event 100, no user, 1 strings: [quorvane: h: "
            "\u20AC \u2013 \u201C\u201D], 0 bytes)");
}

// A last-chance report nobody can see is an error event (type 1), ID 101,
// its text the one string; one that is shown writes no event.
TEST_P(EventLogTest, AnUnseenLastChanceReportIsAnErrorEvent) {
  const std::string text = "Exception EIdSocketError in module quorvane.exe at 00001234.\r\nx.";
  const std::vector<std::string> calls =
      Recorded([&](Windowing& w) { w.ShowLastChanceReport("Application Error", text); });
  if (!GetParam().unseen) {
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(g_windows_tried, 1);
    return;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "RegisterEventSourceW(this machine, Quorvane)",
                       "ReportEventW(source, type 1, category 0, event 101, no user, 1 strings: [" +
                           text + "], 0 bytes)",
                       "DeregisterEventSource(source)"}));
  EXPECT_EQ(g_windows_tried, 0);
}

INSTANTIATE_TEST_SUITE_P(Stations, EventLogTest,
                         ::testing::Values(StationCase{"Visible", false},
                                           StationCase{"Unseen", true}),
                         RowName<StationCase>);

// --- the texts in a code page, as UTF-16 -------------------------------------

struct CodePageCase {
  const char* name;
  unsigned code_page;
  std::string text;
  std::wstring wide;
};

class CodePageText : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageText, BecomesItsUtf16) {
  if (!IsValidCodePage(GetParam().code_page)) {
    GTEST_SKIP() << "code page " << GetParam().code_page << " is not installed";
  }
  EXPECT_EQ(WideFromCodePage(GetParam().text, GetParam().code_page), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CodePageText,
    ::testing::Values(
        // Windows' text for 1314 on a Japanese system begins with this.
        CodePageCase{"Cp932Katakana", 932, "\x83N\x83\x89\x83" "C\x83" "A\x83\x93\x83g",
                     L"\u30AF\u30E9\u30A4\u30A2\u30F3\u30C8"},
        // 83 5C is one character, not a katakana lead byte and a backslash.
        CodePageCase{"Cp932TrailBackslash", 932, "\x83\x5C\\", L"\u30BD\\"},
        CodePageCase{"Cp1252Punctuation", 1252, "\x80 \x96 \x93\x94", L"\u20AC \u2013 \u201C\u201D"},
        CodePageCase{"AsciiAsItIs", 1252, "quorvane: h: Read Timeout", L"quorvane: h: Read Timeout"},
        CodePageCase{"Empty", 932, "", L""}),
    RowName<CodePageCase>);

}  // namespace
}  // namespace quorvane::testing
