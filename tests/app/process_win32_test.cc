#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/process.h"
#include "platform/win32/windows_api.h"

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

}  // namespace
}  // namespace quorvane::testing
