#include "app/failure_reports.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "netbase/exceptions.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

struct ReportCase {
  const char* name;
  std::string class_name;
  std::string module;
  uintptr_t offset;
  std::string message;
  std::string expected;
};

class LastChanceReportTextTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(LastChanceReportTextTest, FillsTheTemplate) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(LastChanceReportText(c.class_name, c.module, c.offset, c.message), c.expected);
}

const ReportCase kReportCases[] = {
    {"MessageWithoutStopGetsOne", "EIdWS2StubError", "quorvane.exe", 0x1A2B,
     "Error on loading Winsock2 library (ws2_32.dll)",
     "Exception EIdWS2StubError in module quorvane.exe at 00001A2B.\r\n"
     "Error on loading Winsock2 library (ws2_32.dll).\r\n"},
    {"MessageWithStopKeepsIt", "EIdStackInitializationFailed", "quorvane", 0xABCDEF12,
     "Winsock Initialization Error.",
     "Exception EIdStackInitializationFailed in module quorvane at ABCDEF12.\r\n"
     "Winsock Initialization Error.\r\n"},
    {"EmptyMessageGetsNoStop", "Exception", "libc.so.6", 0, "",
     "Exception Exception in module libc.so.6 at 00000000.\r\n\r\n"},
    {"StopOnlyAtTheVeryEndCounts", "EIdSocketError", "q", 0x10, "Socket Error # 10061\r\nA.\r\n",
     "Exception EIdSocketError in module q at 00000010.\r\nSocket Error # 10061\r\nA.\r\n.\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, LastChanceReportTextTest, ::testing::ValuesIn(kReportCases),
                         RowName<ReportCase>);

TEST(RuntimeErrorTextTest, RightAlignsBothFieldsInTheTemplate) {
  const std::string kTemplate = "Runtime error     at 00000000";
  EXPECT_EQ(RuntimeErrorText(217, 0x0040A1B2), "Runtime error 217 at 0040A1B2");
  EXPECT_EQ(RuntimeErrorText(5, 0xAB), "Runtime error   5 at 000000AB");
  EXPECT_EQ(RuntimeErrorText(216, 0).size(), kTemplate.size());
}

struct NotAStandardException {};

TEST(FactsOfTest, TheFamilyGivesItsClassMessageAndAddress) {
  FailureFacts facts;
  try {
    throw EIdSocketError(10061, "Socket Error # 10061\r\nConnection refused.");
  } catch (...) {
    facts = FactsOf(std::current_exception());
  }
  EXPECT_EQ(facts.class_name, "EIdSocketError");
  EXPECT_EQ(facts.message, "Socket Error # 10061\r\nConnection refused.");
  EXPECT_NE(facts.address, nullptr);
}

TEST(FactsOfTest, OtherExceptionsGiveTheirTypeName) {
  FailureFacts standard = FactsOf(std::make_exception_ptr(std::runtime_error("went wrong")));
  EXPECT_EQ(standard.class_name, "std::runtime_error");
  EXPECT_EQ(standard.message, "went wrong");
  EXPECT_EQ(standard.address, nullptr);

  FailureFacts odd = FactsOf(std::make_exception_ptr(NotAStandardException{}));
  EXPECT_EQ(odd.class_name, "quorvane::testing::(anonymous namespace)::NotAStandardException");
  EXPECT_EQ(odd.message, "");
}

struct ReasonLineCase {
  const char* name;
  std::string server;
  std::string reason;
  std::string expected;
};

class FailureReasonLineTest : public ::testing::TestWithParam<ReasonLineCase> {};

TEST_P(FailureReasonLineTest, IsOneLineNamingTheServerAndTheReason) {
  const ReasonLineCase& c = GetParam();
  EXPECT_EQ(FailureReasonLine(c.server, c.reason), c.expected);
}

const ReasonLineCase kReasonLineCases[] = {
    {"SocketErrorOnOneLine", "127.0.0.9", "Socket Error # 10061\r\nConnection refused.",
     "quorvane: 127.0.0.9: Socket Error # 10061 Connection refused."},
    // A code the pack has no text for: nothing dangles after the number.
    {"SocketErrorWithoutText", "time.example", "Socket Error # 11002\r\n",
     "quorvane: time.example: Socket Error # 11002"},
    {"PlainMessageAsItIs", "time.nist.gov", "Read Timeout",
     "quorvane: time.nist.gov: Read Timeout"},
    // What a user typed cannot start a line of its own, nor steer a terminal.
    {"ControlCharactersInTheHostAreEscaped", "evil\nquorvane: x\r\x1B[2J\x7F", "Read Timeout",
     "quorvane: evil\\x0Aquorvane: x\\x0D\\x1B[2J\\x7F: Read Timeout"},
    // Only the pack's CR LF pair is a break to fold; a lone one is escaped.
    {"OtherControlCharactersInTheReasonAreEscaped", "h", "a\nb\tc\rd",
     "quorvane: h: a\\x0Ab\\x09c\\x0Dd"},
    // UTF-8 whose bytes are all printable passes, in the host and the reason.
    {"Utf8WithoutControlBytesStays", "zeit.d\xC3\xA4nemark", "\xCE\xA9 \xE2\xA1\xBF \xF0\xA0\xA0\xA0",
     "quorvane: zeit.d\xC3\xA4nemark: \xCE\xA9 \xE2\xA1\xBF \xF0\xA0\xA0\xA0"},
    // 0x9B is CSI to an 8-bit terminal, U+009B (C2 9B) to a UTF-8 one; C1
    // runs from 0x80 to 0x9F, and DEL sits just below it.
    {"C1ControlsAreEscaped", "a\x9B" "2Jb\x80\x9F\xA0", "r\xC2\x9B" "2J\xC2\x85\xC2\xA0",
     "quorvane: a\\x9B2Jb\\x80\\x9F\xA0: r\\xC2\\x9B2J\\xC2\\x85\xC2\xA0"},
    // A well-formed character with a C1 byte inside (U+011B is C4 9B) goes
    // whole, so the line stays well-formed; a lead byte alone stays as it is.
    {"CharacterCarryingAC1ByteIsEscapedWhole", "\xC4\x9B.\xE6\x97\xA5", "\xC4x",
     "quorvane: \\xC4\\x9B.\\xE6\\x97\\xA5: \xC4x"},
    // Not UTF-8 (an overlong form, a surrogate): byte by byte.
    {"MalformedUtf8ByteByByte", "h", "\xC0\x9B\xED\xA0\x80",
     "quorvane: h: \xC0\\x9B\xED\xA0\\x80"},
    // A typed "\x0A" cannot pass for an escaped line break.
    {"BackslashIsDoubled", "a\\x0Ab\\", "c\\d",
     "quorvane: a\\\\x0Ab\\\\: c\\\\d"},
};

INSTANTIATE_TEST_SUITE_P(Table, FailureReasonLineTest, ::testing::ValuesIn(kReasonLineCases),
                         RowName<ReasonLineCase>);

// The lead bytes of Windows' code page 932 (Shift JIS) and of 1252, which
// has none.
bool Cp932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool Cp1252LeadByte(unsigned char) { return false; }

struct CodePageLineCase {
  const char* name;
  bool (*lead_byte)(unsigned char);
  std::string server;
  std::string reason;
  std::string expected;
};

class CodePageReasonLineTest : public ::testing::TestWithParam<CodePageLineCase> {};

TEST_P(CodePageReasonLineTest, EscapesOnlyC0AndDelForTheEventLog) {
  const CodePageLineCase& c = GetParam();
  EXPECT_EQ(FailureReasonLine(c.server, c.reason, c.lead_byte), c.expected);
}

const CodePageLineCase kCodePageLineCases[] = {
    // Windows' text for 1314 on a Japanese system begins with "クライアント".
    {"Cp932TextPasses", &Cp932LeadByte, "h",
     "\x83N\x83\x89\x83" "C\x83" "A\x83\x93\x83g",
     "quorvane: h: \x83N\x83\x89\x83" "C\x83" "A\x83\x93\x83g"},
    // "ソ" is 83 5C: its second byte is no backslash of its own.
    {"Cp932TrailBackslashIsNotDoubled", &Cp932LeadByte, "\x83\x5C.example", "a\\b",
     "quorvane: \x83\x5C.example: a\\\\b"},
    // A lead byte before a control character does not carry it through.
    {"Cp932LeadByteBeforeAControl", &Cp932LeadByte, "h", "\x83\nx\x83",
     "quorvane: h: \x83\\x0Ax\x83"},
    // cp1252's "€ – “ ”" (C1 bytes to a terminal) are printable text here.
    {"Cp1252PrintablesPass", &Cp1252LeadByte, "h", "\x80 \x96 \x93 \x94",
     "quorvane: h: \x80 \x96 \x93 \x94"},
    {"C0AndDelAreEscapedTheBreakFolded", &Cp1252LeadByte, "evil\nx\x7F",
     "Socket Error # 10061\r\nConnection\trefused.\r\n",
     "quorvane: evil\\x0Ax\\x7F: Socket Error # 10061 Connection\\x09refused."},
};

INSTANTIATE_TEST_SUITE_P(Table, CodePageReasonLineTest, ::testing::ValuesIn(kCodePageLineCases),
                         RowName<CodePageLineCase>);

struct SteppedCase {
  const char* name;
  int64_t step_microseconds;
  const char* step;  // after "clock stepped by "
};

class ClockSteppedLineTest : public ::testing::TestWithParam<SteppedCase> {};

TEST_P(ClockSteppedLineTest, NamesTheServerAndTheSignedStepToTheMillisecond) {
  EXPECT_EQ(ClockSteppedLine("time.example", GetParam().step_microseconds),
            std::string("quorvane: time.example: clock stepped by ") + GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClockSteppedLineTest,
    ::testing::Values(SteppedCase{"Forward", 1'250'400, "+1.250 s"},
                      SteppedCase{"BackHalfAwayFromZero", -1'250'500, "-1.251 s"},
                      SteppedCase{"UnderHalfAMillisecondIsNoStep", -499, "+0.000 s"},
                      SteppedCase{"HalfAMillisecondBack", -500, "-0.001 s"},
                      SteppedCase{"AnHourForward", 3'600'000'000, "+3600.000 s"},
                      SteppedCase{"TheFarthestBack", INT64_MIN, "-9223372036854.776 s"}),
    RowName<SteppedCase>);

TEST(ClockSteppedLineTest, EscapesTheServerAsTheReasonLineDoes) {
  EXPECT_EQ(ClockSteppedLine("a\nquorvane: b\x1B[8m", 0),
            "quorvane: a\\x0Aquorvane: b\\x1B[8m: clock stepped by +0.000 s");
}

TEST(FailureReasonTest, IsTheMessageOrElseTheClassName) {
  EXPECT_EQ(FailureReason(std::make_exception_ptr(EIdReadTimeout("Read Timeout"))), "Read Timeout");
  // A zone query whose error has no system text raises with an empty message.
  EXPECT_EQ(FailureReason(std::make_exception_ptr(EIdException(""))), "EIdException");
  EXPECT_EQ(FailureReason(std::make_exception_ptr(NotAStandardException{})),
            "quorvane::testing::(anonymous namespace)::NotAStandardException");
}

}  // namespace
}  // namespace quorvane::testing
