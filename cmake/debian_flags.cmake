# What Debian's own builds add to the compiler's flags, for the Linux builds.
if(WIN32)
  return()
endif()
# The build folder's path stays out of the objects (debug information), so
# the same source gives the same binaries wherever it is built.
add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
# Hardening for the optimised builds: the C library's checked variants of its
# buffer functions where sizes are known when compiling, and every symbol
# bound when the program loads, so the relocations can be made read-only. The
# sanitizer builds do their own checking and keep neither.
if(NOT QUORVANE_SANITIZE)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,now)
endif()
