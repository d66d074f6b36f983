# Installation, and the Windows package. Linux: what `cmake --install` puts
# under the prefix; the Debian packages are made from it by debian/rules
# (dpkg-buildpackage), which also splits off the -dbgsym packages and adds
# the copyright file and the changelog. Windows: one .zip with the
# self-contained program, a read-me, the manual, the licence and the
# scheduled task, and beside it the program's symbols file and the installer
# (an MSI of the same files), made by CPack.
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

if(NOT WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The program ships stripped; its symbols go beside the zip (see below),
# taken from the same file, so that a reported address can be turned into a
# function.
set(CPACK_STRIP_FILES ON)
# Read by cpack: every time stamp in the zip is the release's (unless
# SOURCE_DATE_EPOCH says otherwise), so the same source gives the same bytes.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_QUORVANE_SOURCE_DATE_EPOCH ${QUORVANE_RELEASE_EPOCH})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME quorvane-${PROJECT_VERSION}-win64)
# Beside the program: a short read-me, the manual for Windows users and the
# licence, with the line ends Notepad has always read. The manual's address
# for reports is the Debian packages' maintainer, so the two never differ.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/control QUORVANE_MAINTAINER REGEX "^Maintainer: ")
list(LENGTH QUORVANE_MAINTAINER maintainers)
if(NOT maintainers EQUAL 1)
  message(FATAL_ERROR "debian/control has ${maintainers} Maintainer lines, not one")
endif()
string(REGEX REPLACE "^Maintainer: +" "" QUORVANE_MAINTAINER "${QUORVANE_MAINTAINER}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/control)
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
# Beside the zip: the program's symbols file, and the installer made from
# the zip's files.
if(TARGET quorvane)
  set(CPACK_QUORVANE_PROGRAM_PATH_FILE ${CMAKE_BINARY_DIR}/package-docs/program-path)
  file(GENERATE OUTPUT ${CPACK_QUORVANE_PROGRAM_PATH_FILE} CONTENT "$<TARGET_FILE:quorvane>")
  set(CPACK_QUORVANE_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_QUORVANE_WXS ${PROJECT_SOURCE_DIR}/data/windows/quorvane.wxs)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows_symbols.cmake
    ${PROJECT_SOURCE_DIR}/cmake/windows_installer.cmake)
endif()
include(CPack)
