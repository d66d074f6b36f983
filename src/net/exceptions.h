// The exception family: `Exception` is the class library's base, the EId*
// classes belong to the network pack. Each knows its class name, which the
// last-chance report shows.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace quorvane {

class Exception : public std::exception {
 public:
  // Records the code address that raised it, for the last-chance report.
  explicit Exception(std::string message);
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // The return address of the constructor's caller: inside the code that
  // raised the exception.
  const void* Address() const noexcept { return address_; }

 private:
  std::string message_;
  const void* address_;
};

#define QUORVANE_EXCEPTION_CLASS(Name, Base)                             \
  class Name : public Base {                                             \
   public:                                                               \
    using Base::Base;                                                    \
    const char* ClassName() const noexcept override { return #Name; }    \
  }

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
