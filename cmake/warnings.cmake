# One set of warnings for every target of the project, linked as an interface library.
add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wimplicit-fallthrough
  -Wmissing-declarations
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
  $<$<BOOL:${QUORVANE_WERROR}>:-Werror>)
# With the sanitizers' instrumentation GCC reports uninitialised reads that
# cannot happen (in <regex>, among others); the release build keeps the check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QUORVANE_SANITIZE)
  target_compile_options(quorvane_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
