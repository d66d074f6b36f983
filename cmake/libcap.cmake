# libcap, for the tests that read and change the capability sets themselves
# (the program makes its few capability calls without it): found once, as the
# imported target Libcap::cap.
if(WIN32)
  return()
endif()
find_library(QUORVANE_LIBCAP_LIBRARY cap REQUIRED)
find_path(QUORVANE_LIBCAP_INCLUDE_DIR sys/capability.h REQUIRED)
add_library(Libcap::cap UNKNOWN IMPORTED GLOBAL)
set_target_properties(Libcap::cap PROPERTIES
  IMPORTED_LOCATION ${QUORVANE_LIBCAP_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_LIBCAP_INCLUDE_DIR})
