// The resolver's failure codes when the C library's lookup fails without a
// reason of its own. This program stands in for getaddrinfo itself (the
// definition below takes the C library's place in this executable), so no
// lookup is ever sent anywhere.
#include <netdb.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket_stack.h"
#include "support/table_rows.h"

namespace {

int scripted_result = EAI_SYSTEM;
int scripted_errno = 0;

}  // namespace

extern "C" int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  *result = nullptr;
  errno = scripted_errno;
  return scripted_result;
}

extern "C" void freeaddrinfo(addrinfo*) {}

namespace quorvane::testing {
namespace {

struct Row {
  const char* name;
  int result;
  int error;
  int32_t expected;
};

class ResolverFailure : public ::testing::TestWithParam<Row> {};

TEST_P(ResolverFailure, IsNeverReadAsSuccess) {
  scripted_result = GetParam().result;
  scripted_errno = GetParam().error;
  std::vector<IpAddress> addresses;
  EXPECT_EQ(SystemSocketStack().Resolve("quorvane-peer.test", &addresses), GetParam().expected);
  EXPECT_TRUE(addresses.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ResolverFailure,
                         ::testing::Values(Row{"SystemErrorWithoutErrno", EAI_SYSTEM, 0, 11003},
                                           Row{"SystemErrorWithErrno", EAI_SYSTEM, ENOMEM, 10055},
                                           Row{"NoSuchName", EAI_NONAME, 0, 11001},
                                           Row{"TryAgain", EAI_AGAIN, 0, 11002}),
                         RowName<Row>);

}  // namespace
}  // namespace quorvane::testing
