# The licence's holder, read once from LICENSE for the Windows version
# record's LegalCopyright (debian/copyright carries it for the Debian
# packages; packaging.deb checks the two agree).
#   QUORVANE_COPYRIGHT      "2026 The Quorvane developers" (after "Copyright (c) ")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE quorvane_license)
if(NOT quorvane_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n")
  message(FATAL_ERROR "LICENSE has no copyright line followed by the licence's terms")
endif()
set(QUORVANE_COPYRIGHT "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
unset(quorvane_license)
