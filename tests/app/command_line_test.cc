#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Arguments = std::vector<std::string>;

bool NoLeadBytes(unsigned char) { return false; }
// The lead-byte range of a two-byte code page such as Shift JIS.
bool ShiftJisLeadBytes(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

struct SplitCase {
  const char* name;
  std::string line;
  Arguments expected;
  LeadBytePredicate is_lead_byte = &NoLeadBytes;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheArgumentsAfterTheProgramName) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(SplitCommandLine(c.line, c.is_lead_byte), c.expected);
}

// What an elevated start hands on: the same arguments, read back the same
// way, whatever blanks, controls, quote-like trail bytes or lone lead byte
// they hold.
TEST_P(SplitCommandLineTest, JoinedAgainTheyComeBackWhole) {
  const SplitCase& c = GetParam();
  const std::string joined = JoinCommandLine(c.expected, c.is_lead_byte);
  EXPECT_EQ(SplitCommandLine("\"C:\\Program Files\\Quorvane\\quorvane.exe\" " + joined,
                             c.is_lead_byte),
            c.expected)
      << joined;
}

const SplitCase kSplitCases[] = {
    {"ProgramNameOnly", "quorvane.exe", {}},
    {"OneArgument", "quorvane.exe time.example", {"time.example"}},
    {"RunsOfBlanksCountOnce", "quorvane.exe   a    b   ", {"a", "b"}},
    // Octal escapes: a hex escape would swallow the letter after it.
    {"EveryCodeFrom1To32Separates", "q\001a\011b\012c\037d\040e", {"a", "b", "c", "d", "e"}},
    {"BytesAbove127DoNotSeparate", "q \xE9t\xE9 \x80\xFF", {"\xE9t\xE9", "\x80\xFF"}},
    {"QuotedProgramNameWithBlanks", "\"C:\\Program Files\\Quorvane\\q.exe\" host", {"host"}},
    {"BlanksAndTabsInsideQuotesBelong", "q \"a b\tc\"", {"a b\tc"}},
    {"OtherControlCodesInsideQuotesBelong", "q \"a\001b\"", {"a\001b"}},
    {"QuotedAndUnquotedStretchesJoin", "q a\"b c\"d\"e\"", {"ab cde"}},
    {"EmptyStretchInsideAnItemVanishes", "q a\"\"b a\"\" c", {"ab", "a", "c"}},
    {"UnterminatedQuoteRunsToTheEnd", "q \"open to the end ", {"open to the end "}},
    {"EmptyQuotesAloneAreNoArgument", "q \"\"", {}},
    {"EmptyQuotesBeforeAHostAreSkipped", "q \"\" host", {"host"}},
    {"EmptyQuotesSkipLikeASeparator", "q \"\"host", {"host"}},
    {"SeveralEmptyPairsAreSkipped", "q \"\" \"\"\"\" host \"\" x", {"host", "x"}},
    {"ThreeQuotesLeaveAnEmptyItem", "q \"\"\"", {}},
    {"EmptyPairBeforeTheProgramNameIsSkipped", "\"\" q host", {"host"}},
    {"AQuotedBlankIsAnArgument", "q \" \" host", {" ", "host"}},
    {"TheLineEndsAtNul", std::string("q a\0b", 5), {"a"}},
    {"EmptyLine", "", {}},
    {"TrailByteIsNeverASeparator", "q \x81\x20x y", {"\x81\x20x", "y"}, &ShiftJisLeadBytes},
    {"TrailByteNeverOpensAQuote", "q \x81\x22 y", {"\x81\x22", "y"}, &ShiftJisLeadBytes},
    {"TrailByteNeverClosesAQuote", "q \"\x81\x22 y\"", {"\x81\x22 y"}, &ShiftJisLeadBytes},
    {"LeadByteAtTheEndStandsAlone", "q x\x81", {"x\x81"}, &ShiftJisLeadBytes},
    {"TrailByteAtTheEndBelongsToItsLead", "q x\x81\x22", {"x\x81\x22"}, &ShiftJisLeadBytes},
    {"LeadByteInTheProgramNameTakesItsTrail", "q\x81 host x", {"x"}, &ShiftJisLeadBytes},
};

INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLineTest, ::testing::ValuesIn(kSplitCases),
                         RowName<SplitCase>);

TEST(ArgumentsFromListTest, SkipsTheProgramNameAndEmptyEntries) {
  const char* argv[] = {"quorvane", "", "host", "", "second", nullptr};
  EXPECT_THAT(ArgumentsFromList(5, argv), ElementsAre("host", "second"));
}

TEST(ArgumentsFromListTest, KeepsAnArgumentExactlyAsGiven) {
  const char* argv[] = {"quorvane", " -h  x ", nullptr};
  EXPECT_THAT(ArgumentsFromList(2, argv), ElementsAre(" -h  x "));
  const char* alone[] = {"quorvane", nullptr};
  EXPECT_THAT(ArgumentsFromList(1, alone), IsEmpty());
}

}  // namespace
}  // namespace quorvane::testing
