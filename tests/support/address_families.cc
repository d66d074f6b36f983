// quorvane_address_families: runs a command under the address-family filter
// a systemd service's RestrictAddressFamilies= allow list puts on it: a
// socket (or socket pair) of any other family fails with EAFNOSUPPORT, as
// systemd makes it fail, so that a test can run the program as the unit
// would without starting the unit.
//
// Usage: quorvane_address_families FAMILY... -- COMMAND...
//   FAMILY  AF_UNIX, AF_INET, AF_INET6, AF_NETLINK or AF_PACKET
//
// Exit status: the command's (it is executed in place), 2 for a bad command
// line, 4 when the filter cannot be installed or the command not executed.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/seccomp_filter.h"

int main(int argc, char** argv) {
  const std::map<std::string, uint32_t> kFamilies = {{"AF_UNIX", AF_UNIX},
                                                     {"AF_INET", AF_INET},
                                                     {"AF_INET6", AF_INET6},
                                                     {"AF_NETLINK", AF_NETLINK},
                                                     {"AF_PACKET", AF_PACKET}};
  std::vector<uint32_t> allowed;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    auto found = kFamilies.find(argv[i]);
    if (found == kFamilies.end()) {
      std::fprintf(stderr, "quorvane_address_families: unknown family %s\n", argv[i]);
      return 2;
    }
    allowed.push_back(found->second);
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: quorvane_address_families FAMILY... -- COMMAND...\n");
    return 2;
  }
  std::string error;
  if (!quorvane::testing::SeccompFilter()
           .AnswerSocketsOutside(allowed, SECCOMP_RET_ERRNO | EAFNOSUPPORT)
           .Install(&error)) {
    std::fprintf(stderr, "quorvane_address_families: %s\n", error.c_str());
    return 4;
  }
  execvp(argv[i + 1], argv + i + 1);
  std::fprintf(stderr, "quorvane_address_families: %s: %s\n", argv[i + 1], std::strerror(errno));
  return 4;
}
