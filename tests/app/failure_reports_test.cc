#include "app/failure_reports.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "net/exceptions.h"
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

}  // namespace
}  // namespace quorvane::testing
