#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/elevation.h"
#include "platform/process.h"
#include "platform/win32/windows_api.h"
#include "support/import_patch.h"

#include <shellapi.h>

namespace quorvane::testing {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(ProcessWin32Test, CodeOfASystemLibraryLiesInThatLibrary) {
  CodeLocation where = LocateCode(reinterpret_cast<const void*>(&GetTickCount));
  EXPECT_EQ(Lower(where.module_file_name), "kernel32.dll");
  EXPECT_NE(where.offset, 0u);
}

TEST(ProcessWin32Test, TheCommandLineIsHandedOverWhole) {
  std::optional<std::string> line = RawCommandLine();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(Lower(*line).find("app_tests"), std::string::npos) << *line;
}

// The filter under test, and what it saw.
LONG g_verdict = EXCEPTION_CONTINUE_SEARCH;
const void* g_seen_address = nullptr;
int g_calls = 0;

LONG WINAPI RecordingFilter(EXCEPTION_POINTERS* pointers) {
  ++g_calls;
  g_seen_address = pointers->ExceptionRecord->ExceptionAddress;
  return g_verdict;
}

class SystemFilterTest : public ::testing::TestWithParam<std::pair<LONG, FilterVerdict>> {
 protected:
  void SetUp() override { previous_ = SetUnhandledExceptionFilter(&RecordingFilter); }
  void TearDown() override { SetUnhandledExceptionFilter(previous_); }
  LPTOP_LEVEL_EXCEPTION_FILTER previous_ = nullptr;
};

TEST_P(SystemFilterTest, TheFiltersAnswerDecidesAndTheFilterStaysInstalled) {
  g_verdict = GetParam().first;
  g_calls = 0;
  int marker = 0;
  EXPECT_EQ(OfferToSystemFilter(&marker), GetParam().second);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_seen_address, &marker);
  EXPECT_EQ(SetUnhandledExceptionFilter(&RecordingFilter), &RecordingFilter);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, SystemFilterTest,
    ::testing::Values(std::pair{LONG{EXCEPTION_CONTINUE_SEARCH}, FilterVerdict::kReport},
                      std::pair{LONG{EXCEPTION_EXECUTE_HANDLER}, FilterVerdict::kKept},
                      std::pair{LONG{EXCEPTION_CONTINUE_EXECUTION}, FilterVerdict::kKept}));

// --- the elevated start ---------------------------------------------------------

// Wine gives its processes an elevated administrator's token, with the clock
// privilege: the program never asks there. The token is read all the same.
TEST(ElevationWin32Test, WinesTokenIsAnElevatedOneHoldingTheClockPrivilege) {
  const TokenStanding standing = SystemElevation().Standing();
  EXPECT_EQ(standing.type, ElevationType::kFull);
  EXPECT_TRUE(standing.holds_clock_privilege);
}

// The start itself, made: the status of the started program comes back.
TEST(ElevationWin32Test, TheElevatedProgramsExitStatusComesBack) {
  char system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
  const ElevatedRun run =
      SystemElevation().RunElevated(std::string(system) + "\\cmd.exe", "/c exit 7");
  EXPECT_TRUE(run.ran) << "error " << run.error;
  EXPECT_EQ(run.exit_code, 7);
}

// What the shell is handed, and a start the user declined: ShellExecuteExA
// replaced in the import table, so no prompt and no process.
std::string g_handed;
DWORD g_error_to_give = ERROR_CANCELLED;

BOOL WINAPI RecordingShellExecuteExA(SHELLEXECUTEINFOA* info) {
  g_handed = std::string(info->lpVerb) + "|" + info->lpFile + "|" + info->lpParameters + "|" +
             std::to_string(info->fMask & (SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI |
                                           SEE_MASK_NOASYNC));
  SetLastError(g_error_to_give);
  return FALSE;
}

TEST(ElevationWin32Test, ADeclinedStartIsTheSystemsCodeAndNothingRan) {
  void** slot = ImportSlot("shell32.dll", "ShellExecuteExA");
  ASSERT_NE(slot, nullptr) << "ShellExecuteExA is not imported from shell32.dll";
  for (const DWORD error : {static_cast<DWORD>(ERROR_CANCELLED), static_cast<DWORD>(5)}) {
    g_error_to_give = error;
    ImportPatch patch(slot, reinterpret_cast<void*>(&RecordingShellExecuteExA));
    const ElevatedRun run =
        SystemElevation().RunElevated("C:\\Program Files\\Quorvane\\quorvane.exe",
                                      "\"--exit-code\" \"a b\"");
    EXPECT_FALSE(run.ran);
    EXPECT_EQ(run.error, error);
    EXPECT_EQ(g_handed, "runas|C:\\Program Files\\Quorvane\\quorvane.exe|\"--exit-code\" \"a b\"|" +
                            std::to_string(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI |
                                           SEE_MASK_NOASYNC));
  }
  EXPECT_EQ(kElevationDeclinedCode, static_cast<uint32_t>(ERROR_CANCELLED));
}

}  // namespace
}  // namespace quorvane::testing
