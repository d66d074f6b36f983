/*
 * Checks the Linux side of the process services: an address inside the C library is traced to that
 * library, and there is neither a raw command line nor a system filter.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace quorvane::testing {
namespace {

TEST(ProcessLinuxTest, CodeOfASharedLibraryLiesInThatLibrary) {
  // getpid: one no sanitizer run-time stands in for.
  CodeLocation where = LocateCode(reinterpret_cast<const void*>(&getpid));
  // Searching backwards from position 0 makes this a prefix test, so a version suffix after
  // "libc.so" is accepted.
  EXPECT_EQ(where.module_file_name.rfind("libc.so", 0), 0u) << where.module_file_name;
  EXPECT_NE(where.offset, 0u);
}

TEST(ProcessLinuxTest, TheSystemHandsOverAnArgumentListAndHasNoFilter) {
  EXPECT_FALSE(RawCommandLine().has_value());
  EXPECT_EQ(OfferToSystemFilter(nullptr), FilterVerdict::kReport);
}

}  // namespace
}  // namespace quorvane::testing
