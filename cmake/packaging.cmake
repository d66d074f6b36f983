# Installation and packages. Linux: two .deb packages, quorvane (the program,
# its man page and its systemd service and timer; needs no GUI library) and
# quorvane-gtk (the box plugin, the desktop entry and the icons; depends on
# GTK 3), each with its copyright file and changelog, and a -dbgsym package
# beside each. Windows: one .zip with the self-contained program, a read-me,
# the manual, the licence and the scheduled task, and the program's symbols
# file beside it.
# Included from the top-level CMakeLists.txt after every target exists.
foreach(shipped quorvane quorvane-gtk)
  if(TARGET ${shipped})
    quorvane_ship_debug_information(${shipped})
  endif()
endforeach()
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
# The programs ship stripped; their symbols go beside the packages (see
# below), taken from the same files, so that a reported address can be
# turned into a function.
set(CPACK_STRIP_FILES ON)
# Read by cpack for each generator: every time stamp in a package is the
# release's (unless SOURCE_DATE_EPOCH says otherwise), so the same source
# gives the same bytes.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_QUORVANE_SOURCE_DATE_EPOCH ${QUORVANE_RELEASE_EPOCH})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-win64)
  # Beside the program: a short read-me, the manual for Windows users and the
  # licence, with the line ends Notepad has always read.
  foreach(doc README MANUAL)
    configure_file(${PROJECT_SOURCE_DIR}/data/windows/${doc}.txt.in
      ${CMAKE_BINARY_DIR}/package-docs/${doc}.txt @ONLY NEWLINE_STYLE CRLF)
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE
    ${CMAKE_BINARY_DIR}/package-docs/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  # The hourly task for the Task Scheduler, in the form the Task Scheduler
  # exports one and schtasks reads back: UTF-16 (little-endian) with a byte
  # order mark, Windows line ends.
  set(task ${CMAKE_BINARY_DIR}/package-docs/quorvane-task.xml)
  set(template ${PROJECT_SOURCE_DIR}/data/windows/quorvane-task.xml.in)
  file(READ ${template} text)
  string(ASCII 239 187 191 utf8_byte_order_mark)
  file(CONFIGURE OUTPUT ${task}.utf-8 CONTENT "${utf8_byte_order_mark}${text}" @ONLY
    NEWLINE_STYLE CRLF)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  find_program(QUORVANE_ICONV iconv REQUIRED)
  execute_process(COMMAND ${QUORVANE_ICONV} -f UTF-8 -t UTF-16LE INPUT_FILE ${task}.utf-8
    OUTPUT_FILE ${task} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_BINARY_DIR}/package-docs/README.txt
    ${CMAKE_BINARY_DIR}/package-docs/MANUAL.txt ${CMAKE_BINARY_DIR}/package-docs/LICENSE.txt
    ${task} DESTINATION . COMPONENT main)
  # Beside the zip: the program's symbols file.
  if(TARGET quorvane)
    set(CPACK_QUORVANE_PROGRAM_PATH_FILE ${CMAKE_BINARY_DIR}/package-docs/program-path)
    file(GENERATE OUTPUT ${CPACK_QUORVANE_PROGRAM_PATH_FILE} CONTENT "$<TARGET_FILE:quorvane>")
    set(CPACK_QUORVANE_OBJCOPY ${CMAKE_OBJCOPY})
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows_symbols.cmake)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  # Install into the package's folder through DESTDIR, so that the install
  # sees the prefix the package installs to (/usr): the man page and the
  # service are finished with it.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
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
  set(terms "${QUORVANE_LICENSE_TERMS}")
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
  # Both packages carry it: built with the program and with the plugin.
  foreach(target quorvane quorvane-gtk)
    if(TARGET ${target})
      add_dependencies(${target} quorvane_package_changelog)
    endif()
  endforeach()
  install(FILES ${docs}/copyright ${docs}/changelog.gz
    DESTINATION share/doc/quorvane COMPONENT main)
  if(TARGET quorvane-gtk)
    install(FILES ${docs}/copyright ${docs}/changelog.gz
      DESTINATION share/doc/quorvane-gtk COMPONENT gtk)
    # Only in the package: lintian's overrides, each with its reason.
    install(FILES ${PROJECT_SOURCE_DIR}/data/debian/quorvane-gtk.lintian-overrides
      DESTINATION share/lintian/overrides RENAME quorvane-gtk COMPONENT gtk EXCLUDE_FROM_ALL)
  endif()

  # Beside each package with a program in it, a -dbgsym package: that
  # program's debug information, split off the very file the package ships
  # stripped, under /usr/lib/debug/.build-id/ as gdb and addr2line look for it
  # by the build id the two share. Only in the packages, not in a plain
  # install (which installs the program unstripped).
  function(quorvane_debug_symbols target package component)
    install(CODE "
      get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
      set(binary \"$<TARGET_FILE:${target}>\")
      execute_process(COMMAND \"${CMAKE_READELF}\" -n \"\${binary}\" OUTPUT_VARIABLE notes
        COMMAND_ERROR_IS_FATAL ANY)
      if(NOT notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
        message(FATAL_ERROR \"\${binary} carries no build id\")
      endif()
      set(folder \"\${CMAKE_MATCH_1}\")
      string(MD5 staging \"\$ENV{DESTDIR}|\${prefix}\")
      set(symbols \"${CMAKE_BINARY_DIR}/installing/\${staging}/\${CMAKE_MATCH_2}.debug\")
      get_filename_component(staging \"\${symbols}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${staging}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug --compress-debug-sections=zlib
        \"\${binary}\" \"\${symbols}\" COMMAND_ERROR_IS_FATAL ANY)
      file(INSTALL DESTINATION \"\${prefix}/lib/debug/.build-id/\${folder}\" TYPE FILE
        FILES \"\${symbols}\")
    " COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${docs}/copyright ${docs}/changelog.gz
      DESTINATION share/doc/${package}-dbgsym COMPONENT ${component} EXCLUDE_FROM_ALL)
    string(TOUPPER ${component} name)
    set(CPACK_DEBIAN_${name}_PACKAGE_NAME ${package}-dbgsym PARENT_SCOPE)
    set(CPACK_DEBIAN_${name}_PACKAGE_SECTION debug PARENT_SCOPE)
    set(CPACK_DEBIAN_${name}_PACKAGE_DEPENDS "${package} (= ${PROJECT_VERSION})" PARENT_SCOPE)
    set(CPACK_DEBIAN_${name}_PACKAGE_SHLIBDEPS OFF PARENT_SCOPE)
    set(CPACK_DEBIAN_${name}_DESCRIPTION "debug symbols for ${package}
The debug information of the program in ${package}, by build id, for gdb
and addr2line: the function and line of an address in a report." PARENT_SCOPE)
    set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
  endfunction()
  if(TARGET quorvane)
    quorvane_debug_symbols(quorvane quorvane main_dbgsym)
  endif()
  if(TARGET quorvane-gtk)
    quorvane_debug_symbols(quorvane-gtk quorvane-gtk gtk_dbgsym)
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
