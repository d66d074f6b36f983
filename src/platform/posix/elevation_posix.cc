// Linux backend of the elevation services: Linux does not split a user's
// rights the way UAC does, so there is never anything to ask for here.
#include <cerrno>

#include "platform/elevation.h"

namespace quorvane {
namespace {

class PosixElevation final : public Elevation {
 public:
  TokenStanding Standing() override { return {}; }
  ElevatedRun RunElevated(const std::string&, const std::string&) override {
    return {.ran = false, .exit_code = 0, .error = ENOSYS};
  }
};

constinit PosixElevation g_elevation;

}  // namespace

Elevation& SystemElevation() { return g_elevation; }

}  // namespace quorvane
