#include "rtl/exception.h"

namespace quorvane {

// Not inlined, so that the return address lies in the raising code.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)), address_(__builtin_return_address(0)) {}

}  // namespace quorvane
