#include "platform/process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace quorvane::testing {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ExecutableFileName() {
  std::string path = ExecutablePath();
  return path.substr(path.find_last_of("/\\") + 1);
}

__attribute__((noinline)) int PlaceInThisExecutable(int x) { return x * 3 + 1; }
__attribute__((noinline)) int AnotherPlaceInThisExecutable(int x) { return x * 5 + 2; }

TEST(ProcessTest, ExecutablePathNamesThisTestProgram) {
  EXPECT_NE(Lower(ExecutableFileName()).find("app_tests"), std::string::npos) << ExecutablePath();
}

TEST(ProcessTest, CodeOfTheProgramLiesInItsOwnFileAtItsDistanceFromTheStart) {
  const auto* first = reinterpret_cast<const char*>(&PlaceInThisExecutable);
  const auto* second = reinterpret_cast<const char*>(&AnotherPlaceInThisExecutable);
  CodeLocation a = LocateCode(first);
  CodeLocation b = LocateCode(second);
  EXPECT_EQ(a.module_file_name, ExecutableFileName());
  EXPECT_EQ(b.module_file_name, ExecutableFileName());
  EXPECT_NE(a.offset, 0u);
  // Both offsets count from the same module start.
  EXPECT_EQ(static_cast<intptr_t>(b.offset - a.offset), second - first);
  EXPECT_LT(a.offset, uintptr_t{1} << 32);  // fits the report's eight digits
}

TEST(ProcessTest, AnUnknownAddressGivesTheProgramAtOffsetZero) {
  CodeLocation where = LocateCode(nullptr);
  EXPECT_EQ(where.module_file_name, ExecutableFileName());
  EXPECT_EQ(where.offset, 0u);
}

}  // namespace
}  // namespace quorvane::testing
