// ExpectRaises fails the test for each way a call can miss: nothing raised,
// another class, another message; and gives the class it caught.
#include "support/expect_raises.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "netbase/exceptions.h"

namespace quorvane::testing {
namespace {

TEST(ExpectRaises, PassesForTheClassAndTheMessageAndGivesTheClassCaught) {
  EXPECT_EQ(ExpectRaises<EIdException>([] { throw EIdReadTimeout("Read Timeout"); },
                                       "Read Timeout"),
            "EIdReadTimeout");
}

TEST(ExpectRaises, FailsWhenNothingIsRaised) {
  EXPECT_NONFATAL_FAILURE(ExpectRaises<EIdReadTimeout>([] {}, "Read Timeout"),
                          "nothing was raised");
}

TEST(ExpectRaises, FailsForAnotherClass) {
  EXPECT_NONFATAL_FAILURE(
      ExpectRaises<EIdReadTimeout>([] { throw EIdAlreadyConnected("Read Timeout"); },
                                   "Read Timeout"),
      "caught EIdAlreadyConnected");
  EXPECT_NONFATAL_FAILURE(
      ExpectRaises<EIdReadTimeout>([] { throw std::runtime_error("Read Timeout"); },
                                   "Read Timeout"),
      "caught a std::exception");
}

TEST(ExpectRaises, FailsForAnotherMessage) {
  EXPECT_NONFATAL_FAILURE(
      ExpectRaises<EIdReadTimeout>([] { throw EIdReadTimeout("Read Timeout."); }, "Read Timeout"),
      "its message was \"Read Timeout.\"");
}

}  // namespace
}  // namespace quorvane::testing
