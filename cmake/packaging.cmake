# Installation and packages. Linux: two .deb packages, quorvane (the program
# and its man page; needs no GUI library) and quorvane-gtk (the box plugin,
# the desktop entry and the icons; depends on GTK 3), each with its copyright
# file and changelog. Windows: one .zip with the self-contained program, a
# read-me and the licence.
# Included from the top-level CMakeLists.txt after every target exists.
if(TARGET quorvane)
  if(WIN32)
    install(TARGETS quorvane RUNTIME DESTINATION . COMPONENT main)
  else()
    install(TARGETS quorvane RUNTIME DESTINATION bin COMPONENT main)
  endif()
endif()

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Empty: each package's description below starts with its own summary line,
# which CPack would otherwise push down under the project's.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# Read by cpack for each generator: every time stamp in a package is the
# release's (unless SOURCE_DATE_EPOCH says otherwise), so the same source
# gives the same bytes.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_QUORVANE_SOURCE_DATE_EPOCH ${QUORVANE_RELEASE_EPOCH})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-win64)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT main)
  # Beside the program: a short read-me and the licence, with the line ends
  # Notepad has always read.
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/README.txt.in
    ${CMAKE_BINARY_DIR}/package-docs/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE
    ${CMAKE_BINARY_DIR}/package-docs/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package-docs/README.txt
    ${CMAKE_BINARY_DIR}/package-docs/LICENSE.txt DESTINATION . COMPONENT main)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL main)
  if(TARGET quorvane-gtk)
    list(APPEND CPACK_COMPONENTS_ALL gtk)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(docs ${CMAKE_BINARY_DIR}/package-docs)
  # Library dependencies found by dpkg-shlibdeps, per package: libc for the
  # program, GTK for the plugin only. CPack would also give a
  # package with a shared object under /usr/lib ldconfig calls in postinst
  # and postrm, which a plugin in a private folder has no use for; so for
  # quorvane-gtk cpack_options.cmake runs dpkg-shlibdeps on the plugin itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_GTK_PACKAGE_SHLIBDEPS OFF)
  if(TARGET quorvane-gtk)
    set(CPACK_QUORVANE_GTK_PLUGIN_PATH_FILE ${docs}/gtk-plugin-path)
    file(GENERATE OUTPUT ${CPACK_QUORVANE_GTK_PLUGIN_PATH_FILE}
      CONTENT "$<TARGET_FILE:quorvane-gtk>")
  endif()

  # Each package's /usr/share/doc/<package>: the licence in Debian's
  # machine-readable copyright format, and the changelog, compressed without
  # a time stamp. Before a release, add its entry at the top of
  # data/debian/changelog.in and give the entry below it its literal version,
  # maintainer and date.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "LICENSE has no copyright line followed by the licence's terms")
  endif()
  set(QUORVANE_COPYRIGHT "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" terms)
  # One space before each line, and " ." for an empty one.
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  set(QUORVANE_LICENSE_TEXT " ${terms}")
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright.in ${docs}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${docs}/changelog @ONLY)
  add_custom_command(OUTPUT ${docs}/changelog.gz
    COMMAND gzip -9 -n -c ${docs}/changelog > ${docs}/changelog.gz
    DEPENDS ${docs}/changelog VERBATIM)
  add_custom_target(quorvane_package_changelog ALL DEPENDS ${docs}/changelog.gz)
  install(FILES ${docs}/copyright ${docs}/changelog.gz
    DESTINATION share/doc/quorvane COMPONENT main)
  if(TARGET quorvane-gtk)
    install(FILES ${docs}/copyright ${docs}/changelog.gz
      DESTINATION share/doc/quorvane-gtk COMPONENT gtk)
    # Only in the package: lintian's overrides, each with its reason.
    install(FILES ${PROJECT_SOURCE_DIR}/data/debian/quorvane-gtk.lintian-overrides
      DESTINATION share/lintian/overrides RENAME quorvane-gtk COMPONENT gtk EXCLUDE_FROM_ALL)
  endif()

  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME quorvane)
  set(CPACK_DEBIAN_MAIN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_MAIN_PACKAGE_SUGGESTS quorvane-gtk)
  set(CPACK_DEBIAN_MAIN_DESCRIPTION "Sets the clock from an RFC 868 time server
Asks a time server over TCP port 37 for the time, corrects it for half the
exchange time and sets the system clock; shows :o) or :o( on the console,
or in a box when quorvane-gtk is installed and a display is there.")

  set(CPACK_DEBIAN_GTK_PACKAGE_NAME quorvane-gtk)
  set(CPACK_DEBIAN_GTK_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_GTK_PACKAGE_DEPENDS "quorvane (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_GTK_DESCRIPTION "Quorvane's outcome box for the desktop (GTK 3)
The plugin that shows Quorvane's outcome in a message box, with the
desktop entry and the program's icon.")
endif()

include(CPack)
