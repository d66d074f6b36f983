// Windows backend of the process services: the program's command line, the
// module table and the top-level unhandled-exception filter.
#include <cstdint>
#include <string>

#include "platform/process.h"
#include "platform/win32/windows_api.h"

namespace quorvane {
namespace {

// An application-defined code (customer bit set), so no system code collides:
// what a filter sees when the last-chance handler offers it a failure.
constexpr DWORD kLastChanceExceptionCode = 0xE0515600;

std::string ModuleFileName(HMODULE module) {
  std::string name(MAX_PATH, '\0');
  for (;;) {
    DWORD length = GetModuleFileNameA(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    // A full buffer means the name was cut: try again with more room.
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

std::string BaseName(const std::string& path) {
  size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::optional<std::string> RawCommandLine() {
  const char* line = GetCommandLineA();
  return std::string(line != nullptr ? line : "");
}

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

bool TextIsInAnsiCodePage() { return true; }

bool SlashQuestionHelps() { return true; }

std::string ExecutablePath() { return ModuleFileName(nullptr); }

CodeLocation LocateCode(const void* address) {
  HMODULE module = nullptr;
  if (address != nullptr &&
      GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) &&
      module != nullptr) {
    uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
    return {BaseName(ModuleFileName(module)), offset};
  }
  return {BaseName(ModuleFileName(nullptr)), 0};
}

FilterVerdict OfferToSystemFilter(const void* address) {
  // The filter in force can only be read by replacing it; put it straight back.
  LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(filter);
  if (filter == nullptr) return FilterVerdict::kReport;

  EXCEPTION_RECORD record{};
  record.ExceptionCode = kLastChanceExceptionCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = const_cast<void*>(address);
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  // EXCEPTION_CONTINUE_SEARCH passes the failure on to us; anything else means
  // the filter has dealt with it (a crash reporter, a debugger's helper).
  return filter(&pointers) == EXCEPTION_CONTINUE_SEARCH ? FilterVerdict::kReport
                                                        : FilterVerdict::kKept;
}

}  // namespace quorvane
