#include "netbase/socket_errors.h"

#include <algorithm>
#include <iterator>

#include "netbase/exceptions.h"

namespace quorvane {
namespace {

struct ErrorText {
  int32_t code;
  const char* text;
};

// Sorted by code, for the binary search below.
constexpr ErrorText kErrorTexts[] = {
#define QUORVANE_SOCKET_ERROR(code, text, ...) {code, text},
#include "netbase/socket_errors.def"
#undef QUORVANE_SOCKET_ERROR
};

static_assert(std::is_sorted(std::begin(kErrorTexts), std::end(kErrorTexts),
                             [](const ErrorText& a, const ErrorText& b) {
                               return a.code < b.code;
                             }));

}  // namespace

const char* SocketErrorText(int32_t code) {
  const auto* found =
      std::lower_bound(std::begin(kErrorTexts), std::end(kErrorTexts), code,
                       [](const ErrorText& entry, int32_t wanted) { return entry.code < wanted; });
  return found != std::end(kErrorTexts) && found->code == code ? found->text : "";
}

std::string SocketErrorMessage(int32_t code) {
  return "Socket Error # " + std::to_string(code) + "\r\n" + SocketErrorText(code);
}

void RaiseSocketError(int32_t code) { throw EIdSocketError(code, SocketErrorMessage(code)); }

void RaiseLibraryLoadError(const std::string& library, uint32_t system_code,
                           const std::string& system_text) {
  std::string message = "Error on loading Winsock2 library (" + library + ")";
  if (system_code != 0) message += ": " + system_text;
  throw EIdWS2StubError(message);
}

void RaiseStackInitializationFailed() {
  throw EIdStackInitializationFailed("Winsock Initialization Error.");
}

}  // namespace quorvane
