# Read by cpack for each generator, after CPackConfig.cmake.

# Every time stamp in the packages is the release's, so the same source gives
# the same bytes. A SOURCE_DATE_EPOCH set by whoever builds the packages wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QUORVANE_SOURCE_DATE_EPOCH}")
endif()

# quorvane-gtk's library dependencies, from dpkg-shlibdeps run on the built
# plugin (CPack's own run would add ldconfig calls to the package's scripts).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_QUORVANE_GTK_PLUGIN_PATH_FILE)
  file(READ "${CPACK_QUORVANE_GTK_PLUGIN_PATH_FILE}" plugin)
  # dpkg-shlibdeps wants a debian/control in the folder it runs in.
  set(shlibdeps_dir "${CPACK_PACKAGE_DIRECTORY}/_quorvane_shlibdeps")
  file(REMOVE_RECURSE "${shlibdeps_dir}")
  file(WRITE "${shlibdeps_dir}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "${plugin}"
    WORKING_DIRECTORY "${shlibdeps_dir}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${shlibdeps_dir}")
  if(NOT result EQUAL 0 OR NOT output MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps ${plugin} failed (${result}): ${errors}")
  endif()
  string(APPEND CPACK_DEBIAN_GTK_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
endif()
