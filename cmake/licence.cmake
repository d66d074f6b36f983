# The licence's holder and terms, read once from LICENSE for whatever states
# them: the Windows version record's LegalCopyright and Debian's copyright
# file.
#   QUORVANE_COPYRIGHT      "2026 The Quorvane developers" (after "Copyright (c) ")
#   QUORVANE_LICENSE_TERMS  the terms below that line, without surrounding blanks
file(READ ${PROJECT_SOURCE_DIR}/LICENSE quorvane_license)
if(NOT quorvane_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no copyright line followed by the licence's terms")
endif()
set(QUORVANE_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" QUORVANE_LICENSE_TERMS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
unset(quorvane_license)
