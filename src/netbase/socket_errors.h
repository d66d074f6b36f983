// The socket error texts and the exceptions raised for socket-layer failures.
// One table serves every backend, so a message reads the same everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// The text for a socket error code (Winsock numbering); empty when the table
// has none.
const char* SocketErrorText(int32_t code);

// "Socket Error # <code>\r\n<text>", the message of EIdSocketError.
std::string SocketErrorMessage(int32_t code);

// Raises EIdSocketError for `code`.
[[noreturn]] void RaiseSocketError(int32_t code);

// Raises EIdWS2StubError: "Error on loading Winsock2 library (<library>)",
// followed by ": <system_text>" when the system gave an error code (the text
// may be empty: some systems have none for a code).
[[noreturn]] void RaiseLibraryLoadError(const std::string& library, uint32_t system_code,
                                        const std::string& system_text);

// Raises EIdStackInitializationFailed: "Winsock Initialization Error.".
[[noreturn]] void RaiseStackInitializationFailed();

}  // namespace quorvane
