// The exception family as the callers see it: class names, the class
// relations, and the texts of the socket errors (those of a socket layer
// that cannot start: net/component_test.cc).
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "netbase/exceptions.h"
#include "netbase/socket_errors.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

struct FamilyRow {
  const char* name;
  std::function<void()> raise;
  bool silent;            // derives from EIdSilentException
  bool connection_error;  // derives from EIdTCPConnectionError
};

class ExceptionFamily : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(ExceptionFamily, NamesItsClassAndDerivesAsDeclared) {
  const FamilyRow& row = GetParam();
  try {
    row.raise();
    FAIL() << "nothing raised";
  } catch (const Exception& raised) {
    EXPECT_STREQ(raised.ClassName(), row.name);
    EXPECT_NE(dynamic_cast<const EIdException*>(&raised), nullptr);
    EXPECT_EQ(dynamic_cast<const EIdSilentException*>(&raised) != nullptr, row.silent);
    EXPECT_EQ(dynamic_cast<const EIdTCPConnectionError*>(&raised) != nullptr, row.connection_error);
    EXPECT_EQ(raised.Message(), "text");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ExceptionFamily,
    ::testing::Values(
        FamilyRow{"EIdConnClosedGracefully", [] { throw EIdConnClosedGracefully("text"); }, true,
                  false},
        FamilyRow{"EIdAlreadyConnected", [] { throw EIdAlreadyConnected("text"); }, false, false},
        FamilyRow{"EIdReadTimeout", [] { throw EIdReadTimeout("text"); }, false, false},
        FamilyRow{"EIdInvalidSocket", [] { throw EIdInvalidSocket("text"); }, false, false},
        FamilyRow{"EIdNotConnected", [] { throw EIdNotConnected("text"); }, false, true},
        FamilyRow{"EIdSocketError", [] { throw EIdSocketError(1, "text"); }, false, false},
        FamilyRow{"EIdResponseTooLong", [] { throw EIdResponseTooLong("text"); }, false, false}),
    RowName<FamilyRow>);

struct SocketErrorRow {
  int32_t code;
  const char* message;
  friend std::ostream& operator<<(std::ostream& out, const SocketErrorRow& row) {
    return out << row.code;
  }
};

class SocketErrorMessages : public ::testing::TestWithParam<SocketErrorRow> {};

TEST_P(SocketErrorMessages, CarryCodeAndTableText) {
  try {
    RaiseSocketError(GetParam().code);
    FAIL() << "nothing raised";
  } catch (const EIdSocketError& raised) {
    EXPECT_EQ(raised.LastError(), GetParam().code);
    EXPECT_EQ(raised.Message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SocketErrorMessages,
    ::testing::Values(SocketErrorRow{10061, "Socket Error # 10061\r\nConnection refused."},
                      SocketErrorRow{10060, "Socket Error # 10060\r\nConnection timed out."},
                      SocketErrorRow{10054, "Socket Error # 10054\r\nConnection reset by peer."},
                      SocketErrorRow{11001, "Socket Error # 11001\r\nHost not found."},
                      SocketErrorRow{10004, "Socket Error # 10004\r\nInterrupted system call."},
                      SocketErrorRow{11004,
                                     "Socket Error # 11004\r\nThe name is valid but has no "
                                     "address of the requested type."},
                      // Codes the table lacks keep the form with an empty text.
                      SocketErrorRow{12345, "Socket Error # 12345\r\n"},
                      SocketErrorRow{-1, "Socket Error # -1\r\n"}),
    [](const auto& row_info) {
      return row_info.param.code < 0 ? std::string("Negative")
                                     : "Code" + std::to_string(row_info.param.code);
    });

}  // namespace
}  // namespace quorvane::testing
