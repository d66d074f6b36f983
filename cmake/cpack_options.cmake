# Read by cpack, after CPackConfig.cmake.

# Every time stamp in the zip is the release's, so the same source gives the
# same bytes. A SOURCE_DATE_EPOCH set by whoever builds the zip wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_QUORVANE_SOURCE_DATE_EPOCH}")
endif()
