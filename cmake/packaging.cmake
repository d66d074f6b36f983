# Installation and packages. Linux: two .deb packages, quorvane (the program
# and its man page; needs no GUI library) and quorvane-gtk (the box plugin,
# the desktop entry and the icons; depends on GTK 3). Windows: one .zip with
# the self-contained program.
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
set(CPACK_PACKAGE_CONTACT "Quorvane maintainers <quorvane@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Empty: each package's description below starts with its own summary line,
# which CPack would otherwise push down under the project's.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-win64)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT main)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL main)
  if(TARGET quorvane-gtk)
    list(APPEND CPACK_COMPONENTS_ALL gtk)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Library dependencies found by dpkg-shlibdeps, per package: libc and
  # libcap for the program, GTK for the plugin only.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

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
