// openbsd-inetd's built-in RFC 868 time service on 127.0.0.1:37, the real
// peer of the suites: started in the foreground on a configuration of its
// own, without CAP_SYS_TIME, and stopped by its process id. Only one process
// can hold 127.0.0.1:37, so every test that starts this holds the ctest
// resource lock port37. Linux only.
#pragma once

#include <sys/types.h>

#include "support/files.h"

namespace quorvane::testing {

class Inetd {
 public:
  static constexpr const char* kProgram = "/usr/sbin/inetd";
  static bool Installed();

  // Returns once 127.0.0.1:37 listens, or after 5 s.
  Inetd();
  Inetd(const Inetd&) = delete;
  Inetd& operator=(const Inetd&) = delete;
  ~Inetd();

  // Whether inetd runs and 127.0.0.1:37 listens (false: it is someone
  // else's, or inetd could not start).
  bool Listening() const;

  // Stops inetd (SIGKILL a second after SIGTERM) and counts the connections
  // its debug output tells of.
  int StopAndCountConnections();

 private:
  void Stop();

  TemporaryDirectory directory_{"inetd"};
  pid_t pid_ = -1;
};

}  // namespace quorvane::testing
