// TZ for the length of a scope: the zone a test names, and the process's own
// value (or none) put back, with tzset, when the scope ends. Linux only.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quorvane::testing {

class ScopedTimeZone {
 public:
  ScopedTimeZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  explicit ScopedTimeZone(const std::string& zone) : ScopedTimeZone() { Use(zone); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  void Use(const std::string& zone) {
    PutInTz(zone);
    tzset();
  }
  // Only puts `zone` into TZ, with no tzset: as a program that changes TZ
  // between two calls of ours and leaves the C library's state as it was.
  void PutInTz(const std::string& zone) { setenv("TZ", zone.c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace quorvane::testing
