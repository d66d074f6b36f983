// The scripted server's own language, which the end-to-end tests rely on.
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/scripted_server.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using Kind = ScriptStep::Kind;

struct StepRow {
  const char* name;
  const char* text;
  Kind kind;
  std::string bytes;
  int64_t value;
};

class ScriptSteps : public ::testing::TestWithParam<StepRow> {};

TEST_P(ScriptSteps, ReadAsWritten) {
  Script script = ParseScript(GetParam().text);
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(script[0].kind, GetParam().kind);
  EXPECT_EQ(script[0].bytes, GetParam().bytes);
  EXPECT_EQ(script[0].value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ScriptSteps,
    ::testing::Values(StepRow{"Hex", "hex:E93C7F00", Kind::kSend,
                              std::string("\xE9\x3C\x7F\x00", 4), 0},
                      StepRow{"Text", " text:ab c ", Kind::kSend, "ab c", 0},
                      StepRow{"Time", "time", Kind::kSendTime, "", 0},
                      StepRow{"TimeAhead", "time+3600", Kind::kSendTime, "", 3600},
                      StepRow{"TimeBehind", "time-5", Kind::kSendTime, "", -5},
                      StepRow{"Wait", "wait:250", Kind::kWait, "", 250},
                      StepRow{"Silence", "silence:20000", Kind::kSilence, "", 20000},
                      StepRow{"Stream", "stream:100", Kind::kStream, "", 100},
                      StepRow{"Close", "close", Kind::kClose, "", 0},
                      StepRow{"Reset", "reset", Kind::kReset, "", 0}),
    RowName<StepRow>);

TEST(ScriptText, SplitsOnSemicolonsAndRefusesWhatItCannotRead) {
  EXPECT_EQ(ParseScript("hex:E93C; wait:200 ;hex:7F00;;close").size(), 4u);
  EXPECT_TRUE(ParseScript("").empty());
  for (const char* bad : {"hex:E93", "hex:ZZ", "wait:", "wait:1x", "time+", "shout", "close:1"}) {
    EXPECT_THROW(ParseScript(bad), std::invalid_argument) << bad;
  }
}

TEST(ScriptText, TimeIsTheRfc868CountOfNow) {
  // 2208988800 s from 1900 to 1970; the count wraps modulo 2^32.
  const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const auto expected = static_cast<uint32_t>(unix_now + 2'208'988'800);
  EXPECT_LE(static_cast<uint32_t>(Rfc868Now() - expected), 1u);
  EXPECT_LE(static_cast<uint32_t>(Rfc868Now(3600) - (expected + 3600)), 1u);
}

}  // namespace
}  // namespace quorvane::testing
