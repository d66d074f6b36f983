// The run-time library's exceptions: `Exception`, the base of every failure
// the program raises, and the input/output error of the console. Each knows
// its class name, which the last-chance report shows.
#pragma once

#include <exception>
#include <string>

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

#define QUORVANE_EXCEPTION_CLASS(Name, Base)                          \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// A read or write of a standard stream failed.
QUORVANE_EXCEPTION_CLASS(EInOutError, Exception);

}  // namespace quorvane
