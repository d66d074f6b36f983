// Linux backend of the process services: the dynamic linker's view of the
// loaded modules, and /proc for the executable's own path.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace quorvane {

std::optional<std::string> RawCommandLine() {
  // Linux hands the program an argument list (argv), never one line.
  return std::nullopt;
}

bool IsLeadByte(unsigned char) { return false; }

bool TextIsInAnsiCodePage() { return false; }

bool SlashQuestionHelps() { return false; }

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The load address of the module that holds this very function: the program
// that links the process services.
const void* OwnModuleBase() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&OwnModuleBase), &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace

CodeLocation LocateCode(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return {BaseName(ExecutablePath()), 0};
  }
  uintptr_t offset =
      reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  // For the main program the dynamic linker names argv[0], not the file.
  if (info.dli_fbase == OwnModuleBase() || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return {BaseName(ExecutablePath()), offset};
  }
  return {BaseName(info.dli_fname), offset};
}

FilterVerdict OfferToSystemFilter(const void*) {
  // Linux has no process-wide unhandled-exception filter to consult.
  return FilterVerdict::kReport;
}

}  // namespace quorvane
