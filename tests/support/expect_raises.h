// The one way the suites check that a call raises: the class it is caught as
// and its message, to the letter. A failure names the test's own line.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <source_location>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "rtl/exception.h"

namespace quorvane::testing {

// Runs `call` and expects it to raise an E (or a class derived from it) whose
// Message() is `message`; gives the caught exception's ClassName() ("" when
// nothing of class E came), for a row that names the exact class.
template <typename E, typename Call>
std::string ExpectRaises(Call&& call, const std::string& message,
                         std::source_location where = std::source_location::current()) {
  static_assert(std::is_base_of_v<Exception, E>);
  const auto fail = [&](const std::string& what) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "expected " << typeid(E).name() << " with \"" << message << "\"; " << what;
  };
  try {
    call();
  } catch (const Exception& raised) {
    if (dynamic_cast<const E*>(&raised) == nullptr) {
      fail(std::string("caught ") + raised.ClassName() + " with \"" + raised.Message() + "\"");
      return "";
    }
    if (raised.Message() != message) fail("its message was \"" + raised.Message() + "\"");
    return raised.ClassName();
  } catch (const std::exception& other) {
    fail(std::string("caught a std::exception: ") + other.what());
    return "";
  }
  fail("nothing was raised");
  return "";
}

}  // namespace quorvane::testing
