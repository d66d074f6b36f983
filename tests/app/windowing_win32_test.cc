// The Windows windowing layer on a window station that nobody can see (a
// service's, or a scheduled task's run whether the user is logged on or not):
// no box at all, and every call returns at once. The test makes a window
// station of its own, which is never visible, and moves the process onto it
// for the length of a case; a CBT hook on the thread counts every window the
// layer tries to make and refuses it, so no box ever waits for a click.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/win32/windows_api.h"
#include "platform/windowing.h"
#include "rtl/exception.h"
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

struct BoxCase {
  const char* name;
  std::function<void(Windowing&)> show;
};

class UnseenStationTest : public ::testing::TestWithParam<BoxCase> {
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

  // Shows the case's box; a refused box may raise, which is not the point.
  void Show() {
    try {
      GetParam().show(SystemWindowing());
    } catch (const Exception&) {
    }
  }

  HWINSTA own_ = nullptr;
  HWINSTA unseen_ = nullptr;
  HHOOK hook_ = nullptr;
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

}  // namespace
}  // namespace quorvane::testing
