# What Debian's own builds add to the compiler's flags, for the Linux builds.

# Debug information in the optimised build too, as Debian's builds have it (it
# does not change the code), for what ships: TARGET and every library of the
# project it is linked from, whose objects are the ones in the file. The
# programs ship stripped and their symbols beside them, for the addresses in
# the failure reports. Called once every target exists; the test suites keep
# building without it, which makes the build half as slow again.
function(quorvane_ship_debug_information target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  get_property(done GLOBAL PROPERTY QUORVANE_DEBUG_INFORMATION_TARGETS)
  if(imported OR type STREQUAL "INTERFACE_LIBRARY" OR target IN_LIST done)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_DEBUG_INFORMATION_TARGETS ${target})
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-g>)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(TARGET ${library})
      quorvane_ship_debug_information(${library})
    endif()
  endforeach()
endfunction()

# Neither the source folder's path nor the build folder's goes into the
# objects (debug information, __FILE__), on Linux and Windows alike: the same
# source gives the same binaries, build ids and all, wherever it is built.
# The compiler tries the maps last first, so the build folder's (often inside
# the source folder) comes after the source folder's.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
if(WIN32)
  return()
endif()
# Hardening for the optimised builds: the C library's checked variants of its
# buffer functions where sizes are known when compiling, and every symbol
# bound when the program loads, so the relocations can be made read-only. The
# sanitizer builds do their own checking and keep neither.
if(NOT QUORVANE_SANITIZE)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,now)
endif()
