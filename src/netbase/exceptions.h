// The network pack's exception family, EIdException and its descendants,
// over the run-time library's Exception.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "rtl/exception.h"

namespace quorvane {

QUORVANE_EXCEPTION_CLASS(EIdException, Exception);
QUORVANE_EXCEPTION_CLASS(EIdSilentException, EIdException);
QUORVANE_EXCEPTION_CLASS(EIdConnClosedGracefully, EIdSilentException);
QUORVANE_EXCEPTION_CLASS(EIdAlreadyConnected, EIdException);
QUORVANE_EXCEPTION_CLASS(EIdReadTimeout, EIdException);
QUORVANE_EXCEPTION_CLASS(EIdInvalidSocket, EIdException);
QUORVANE_EXCEPTION_CLASS(EIdTCPConnectionError, EIdException);
QUORVANE_EXCEPTION_CLASS(EIdNotConnected, EIdTCPConnectionError);
QUORVANE_EXCEPTION_CLASS(EIdWS2StubError, EIdException);
QUORVANE_EXCEPTION_CLASS(EIdStackInitializationFailed, EIdException);
// The probe collected more than its size bound before the server closed.
QUORVANE_EXCEPTION_CLASS(EIdResponseTooLong, EIdException);

// A socket-layer failure with the platform's error code (Winsock numbering).
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int32_t code, std::string message)
      : EIdException(std::move(message)), code_(code) {}
  int32_t LastError() const noexcept { return code_; }
  const char* ClassName() const noexcept override { return "EIdSocketError"; }

 private:
  int32_t code_;
};

}  // namespace quorvane
