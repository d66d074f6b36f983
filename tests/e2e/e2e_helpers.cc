#include "e2e/e2e_helpers.h"

#include <cstdio>
#include <memory>
#include <sstream>

namespace quorvane::testing {

std::string FunctionAt(const std::string& program, uintptr_t offset) {
  // nm -n lists the defined symbols by address; the last one at or below the
  // offset holds it. The program's paths come from the build and hold no quote.
  std::string command = "nm -C -n --defined-only '" + program + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string best;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind;
    std::getline(fields >> std::ws, name);
    if (kind != "t" && kind != "T" && kind != "W" && kind != "w") continue;
    if (std::stoull(address, nullptr, 16) > offset) break;
    best = name;
  }
  return best;
}

}  // namespace quorvane::testing
