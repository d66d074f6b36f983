// Every socket error code the program tells apart, held against a list
// written from Winsock's own numbering (the WSAE* names, 10000 + the BSD
// errno) rather than from netbase/socket_errors.def: each code's text, and
// the Linux errno values the socket backend reports as that code. A row of
// the table shifted by one, a text moved to its neighbour or a twin given to
// the wrong code fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "netbase/socket_errors.h"
#include "platform/linux/socket_stack_linux.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

struct CodeRow {
  const char* name;  // Winsock's
  int32_t code;
  const char* text;
  std::vector<int> twins;
};

class SocketErrorTableTest : public ::testing::TestWithParam<CodeRow> {};

TEST_P(SocketErrorTableTest, EachCodeHasItsTextAndItsTwins) {
  const CodeRow& row = GetParam();
  EXPECT_STREQ(SocketErrorText(row.code), row.text);
  EXPECT_EQ(SocketErrorMessage(row.code), "Socket Error # " + std::to_string(row.code) + "\r\n" +
                                               row.text);
  for (int twin : row.twins) {
    EXPECT_EQ(WinsockCodeOfErrno(twin), row.code) << "errno " << twin;
  }
}

const CodeRow kCodeRows[] = {
    {"WSAEINTR", 10004, "Interrupted system call.", {EINTR}},
    {"WSAEBADF", 10009, "Bad file number.", {EBADF}},
    {"WSAEACCES", 10013, "Access denied.", {EACCES, EPERM}},
    {"WSAEFAULT", 10014, "Bad address.", {EFAULT}},
    {"WSAEINVAL", 10022, "Invalid argument.", {EINVAL}},
    {"WSAEMFILE", 10024, "Too many open files.", {EMFILE, ENFILE}},
    {"WSAEWOULDBLOCK", 10035, "Operation would block.", {EWOULDBLOCK, EAGAIN}},
    {"WSAEINPROGRESS", 10036, "Operation now in progress.", {EINPROGRESS}},
    {"WSAEALREADY", 10037, "Operation already in progress.", {EALREADY}},
    {"WSAENOTSOCK", 10038, "Socket operation on non-socket.", {ENOTSOCK}},
    {"WSAEDESTADDRREQ", 10039, "Destination address required.", {EDESTADDRREQ}},
    {"WSAEMSGSIZE", 10040, "Message too long.", {EMSGSIZE}},
    {"WSAEPROTOTYPE", 10041, "Protocol wrong type for socket.", {EPROTOTYPE}},
    {"WSAENOPROTOOPT", 10042, "Bad protocol option.", {ENOPROTOOPT}},
    {"WSAEPROTONOSUPPORT", 10043, "Protocol not supported.", {EPROTONOSUPPORT}},
    {"WSAESOCKTNOSUPPORT", 10044, "Socket type not supported.", {ESOCKTNOSUPPORT}},
    {"WSAEOPNOTSUPP", 10045, "Operation not supported on socket.", {EOPNOTSUPP}},
    {"WSAEPFNOSUPPORT", 10046, "Protocol family not supported.", {EPFNOSUPPORT}},
    {"WSAEAFNOSUPPORT", 10047, "Address family not supported by protocol family.",
     {EAFNOSUPPORT}},
    {"WSAEADDRINUSE", 10048, "Address already in use.", {EADDRINUSE}},
    {"WSAEADDRNOTAVAIL", 10049, "Cannot assign requested address.", {EADDRNOTAVAIL}},
    {"WSAENETDOWN", 10050, "Network is down.", {ENETDOWN}},
    {"WSAENETUNREACH", 10051, "Network is unreachable.", {ENETUNREACH}},
    {"WSAENETRESET", 10052, "Net dropped connection or reset.", {ENETRESET}},
    {"WSAECONNABORTED", 10053, "Software caused connection abort.", {ECONNABORTED}},
    {"WSAECONNRESET", 10054, "Connection reset by peer.", {ECONNRESET}},
    {"WSAENOBUFS", 10055, "No buffer space available.", {ENOBUFS, ENOMEM}},
    {"WSAEISCONN", 10056, "Socket is already connected.", {EISCONN}},
    {"WSAENOTCONN", 10057, "Socket is not connected.", {ENOTCONN}},
    {"WSAESHUTDOWN", 10058, "Cannot send or receive after socket is closed.", {ESHUTDOWN, EPIPE}},
    {"WSAETOOMANYREFS", 10059, "Too many references, cannot splice.", {ETOOMANYREFS}},
    {"WSAETIMEDOUT", 10060, "Connection timed out.", {ETIMEDOUT}},
    {"WSAECONNREFUSED", 10061, "Connection refused.", {ECONNREFUSED}},
    {"WSAELOOP", 10062, "Too many levels of symbolic links.", {ELOOP}},
    {"WSAENAMETOOLONG", 10063, "File name too long.", {ENAMETOOLONG}},
    {"WSAEHOSTDOWN", 10064, "Host is down.", {EHOSTDOWN}},
    {"WSAEHOSTUNREACH", 10065, "No route to host.", {EHOSTUNREACH}},
    {"WSAENOTEMPTY", 10066, "Directory not empty.", {ENOTEMPTY}},
    // From Winsock or the resolver alone: no errno stands for them.
    {"WSASYSNOTREADY", 10091, "Network subsystem is unavailable.", {}},
    {"WSAVERNOTSUPPORTED", 10092, "Requested socket library version is not supported.", {}},
    {"WSANOTINITIALISED", 10093, "Socket library not initialised.", {}},
    {"WSAEDISCON", 10101, "Graceful shutdown in progress.", {}},
    {"WSAHOST_NOT_FOUND", 11001, "Host not found.", {}},
    {"WSATRY_AGAIN", 11002, "Host not found, or the name server failed: try again later.", {}},
    {"WSANO_RECOVERY", 11003, "Non-recoverable name server error.", {}},
    {"WSANO_DATA", 11004, "The name is valid but has no address of the requested type.", {}},
};

INSTANTIATE_TEST_SUITE_P(Winsock, SocketErrorTableTest, ::testing::ValuesIn(kCodeRows),
                         RowName<CodeRow>);

// Between and around the rows: no text, and an errno that is no row's twin
// keeps its own number.
TEST(SocketErrorTableTest, CodesOutsideTheTableHaveNoText) {
  for (int32_t code : {0, 10000, 10003, 10005, 10067, 10090, 10094, 11000, 11005}) {
    EXPECT_STREQ(SocketErrorText(code), "") << code;
  }
}

TEST(SocketErrorTableTest, AnErrnoWithoutATwinKeepsItsNumber) {
  for (int error : {ENOENT, EIO, ENOSPC, EROFS}) {
    EXPECT_EQ(WinsockCodeOfErrno(error), error) << error;
  }
  EXPECT_EQ(WinsockCodeOfErrno(0), 0);
}

}  // namespace
}  // namespace quorvane::testing
