# Debian's hardening for the optimised Linux builds: the C library's checked
# variants of its buffer functions where sizes are known when compiling, and
# every symbol bound when the program loads, so the relocations can be made
# read-only. The sanitizer builds do their own checking and keep neither.
if(NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,now)
endif()
