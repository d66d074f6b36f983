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
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty."},
    {10091, "Network subsystem is unavailable."},
    {10092, "Requested socket library version is not supported."},
    {10093, "Socket library not initialised."},
    {10101, "Graceful shutdown in progress."},
    {11001, "Host not found."},
    {11002, "Host not found, or the name server failed: try again later."},
    {11003, "Non-recoverable name server error."},
    {11004, "The name is valid but has no address of the requested type."},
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
