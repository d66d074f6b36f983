// A private X server for one test: Xvfb on a display number it picks itself
// (-displayfd), local connections only, stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorvane::testing {

class XvfbDisplay {
 public:
  // Starts Xvfb and waits at most `start_timeout_ms` for it to accept
  // clients. Started() tells whether it did.
  explicit XvfbDisplay(int start_timeout_ms = 10000);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool Started() const { return !name_.empty(); }
  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace quorvane::testing
