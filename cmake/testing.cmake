# GoogleTest: Debian's packaged build on Linux, Debian's source package built
# with the cross compiler for Windows.
if(CMAKE_CROSSCOMPILING)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

find_program(QUORVANE_PYTHON NAMES python3 REQUIRED)

# Loopback addresses. The program always dials port 37, so a server that a
# suite starts for it cannot take a free port: it takes an address of its
# own. Each suite that does so gets its block of 127.0.0.x here and nowhere
# else; the build hands the block to the suite (quorvane_add_test's
# ADDRESSES, or quorvane_loopback_address for a command line), and
# configuring fails when two blocks overlap. 127.0.0.1 stays with
# openbsd-inetd's time service (whoever starts it holds the resource lock
# port37) and with servers on free ports.
#   suite             first count
set(QUORVANE_LOOPBACK_BLOCKS
    time_service          2    14
    e2e_options          16     4
    e2e_console          20    20
    app_run_sequence     40    20
    privileged           60    20
    e2e_landing          80    40
    soak                120    40
    soak_valgrind       160    20
    gui_gtk             180    10
    gui_wine            190    10
    wine_landing        200    40
    packaging           240     4
    time_service_more   244     3)

function(quorvane_check_loopback_blocks)
  set(entries ${QUORVANE_LOOPBACK_BLOCKS})
  while(entries)
    list(POP_FRONT entries block first count)
    math(EXPR last "${first} + ${count} - 1")
    if(first LESS 2 OR last GREATER 254)
      message(FATAL_ERROR "loopback block ${block} (127.0.0.${first}-${last}) leaves 2-254")
    endif()
    foreach(address RANGE ${first} ${last})
      if(DEFINED owner_${address})
        message(FATAL_ERROR "loopback blocks ${owner_${address}} and ${block} both hold "
                            "127.0.0.${address} (cmake/testing.cmake)")
      endif()
      set(owner_${address} ${block})
    endforeach()
    set_property(GLOBAL PROPERTY quorvane_loopback_${block} "${first};${count}")
  endwhile()
endfunction()
quorvane_check_loopback_blocks()

# quorvane_loopback_block(BLOCK FIRST_VAR COUNT_VAR): BLOCK's first address
# (the N of 127.0.0.N) and its number of addresses.
function(quorvane_loopback_block block first_var count_var)
  get_property(range GLOBAL PROPERTY quorvane_loopback_${block})
  if(NOT range)
    message(FATAL_ERROR "no loopback block ${block} in cmake/testing.cmake")
  endif()
  list(GET range 0 first)
  list(GET range 1 count)
  set(${first_var} ${first} PARENT_SCOPE)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

# quorvane_loopback_address(VAR BLOCK INDEX): VAR = 127.0.0.(first + INDEX) of
# BLOCK; configuring fails past the block's end.
function(quorvane_loopback_address var block index)
  quorvane_loopback_block(${block} first count)
  if(index GREATER_EQUAL count)
    message(FATAL_ERROR "loopback block ${block} has ${count} addresses, not ${index} + 1")
  endif()
  math(EXPR address "${first} + ${index}")
  set(${var} 127.0.0.${address} PARENT_SCOPE)
endfunction()

# quorvane_add_test(NAME (SOURCES a.cc... LIBS lib... | SCRIPT file.py ARGS arg...)
#     [LABELS label...] [RESOURCE_LOCK lock...] [TIMEOUT seconds]
#     [ENVIRONMENT NAME=value...] [SKIP_RETURN_CODE code] [ADDRESSES block]
#     [WRAPPER command...] [FIXTURES_SETUP name...] [FIXTURES_REQUIRED name...])
# How a test executable or a Python test comes into ctest (the layering
# probes, the fuzzers and the wine zone-record runs of one executable are
# plain add_test entries of their own).
#   SOURCES  a GoogleTest executable. On Linux every test case becomes a ctest
#            entry (NAME's cases, each with the properties); under wine, or
#            behind a WRAPPER, the executable is one entry named NAME (one
#            emulator start-up per suite under wine).
#   SCRIPT   a Python test run with ARGS as the entry NAME; it imports the
#            harness (tests/support/harness.py) by PYTHONPATH.
#   ADDRESSES  the suite's loopback block: QUORVANE_LOOPBACK_FIRST and
#            QUORVANE_LOOPBACK_COUNT for support/loopback_block.h, and the
#            label loopback_block (two copies of the suite must not run at
#            once in one network namespace).
#   WRAPPER  a command the executable runs under (a private namespace).
#   FIXTURES_SETUP, FIXTURES_REQUIRED  ctest's fixtures: a test that makes
#            what others take (they run after it, and call it when run alone).
function(quorvane_add_test name)
  cmake_parse_arguments(arg "" "SCRIPT;TIMEOUT;SKIP_RETURN_CODE;ADDRESSES"
    "SOURCES;LIBS;ARGS;LABELS;RESOURCE_LOCK;ENVIRONMENT;WRAPPER;FIXTURES_SETUP;FIXTURES_REQUIRED"
    ${ARGN})
  set(discovered FALSE)
  if(arg_SCRIPT)
    list(APPEND arg_ENVIRONMENT PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support)
    add_test(NAME ${name} COMMAND ${QUORVANE_PYTHON} -B ${arg_SCRIPT} ${arg_ARGS})
  else()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gmock_main
      quorvane_warnings)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    if(arg_ADDRESSES)
      quorvane_loopback_block(${arg_ADDRESSES} first count)
      target_compile_definitions(${name} PRIVATE
        QUORVANE_LOOPBACK_FIRST=${first} QUORVANE_LOOPBACK_COUNT=${count})
      list(APPEND arg_LABELS loopback_block)
    endif()
    if(arg_WRAPPER)
      add_test(NAME ${name} COMMAND ${arg_WRAPPER} $<TARGET_FILE:${name}>)
    elseif(CMAKE_CROSSCOMPILING)
      add_test(NAME ${name} COMMAND ${name})  # a target's name: the emulator runs it
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_LIST ${name}_cases)
      set(discovered TRUE)
    endif()
  endif()

  set(properties)
  foreach(property LABELS RESOURCE_LOCK TIMEOUT SKIP_RETURN_CODE ENVIRONMENT FIXTURES_SETUP
      FIXTURES_REQUIRED)
    if(arg_${property})
      list(APPEND properties ${property})
    endif()
  endforeach()
  if(NOT properties)
    return()
  endif()
  if(NOT discovered)
    foreach(property ${properties})
      set_tests_properties(${name} PROPERTIES ${property} "${arg_${property}}")
    endforeach()
    return()
  endif()
  # The cases are known only when ctest runs: their properties go into a
  # file that ctest reads after the list of cases (gtest_discover_tests' own
  # PROPERTIES would split every list value into several).
  set(script "if(${name}_cases)\n  set_tests_properties(\${${name}_cases} PROPERTIES")
  foreach(property ${properties})
    string(APPEND script " ${property} [==[${arg_${property}}]==]")
  endforeach()
  string(APPEND script ")\nendif()\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(GENERATE OUTPUT ${file} CONTENT "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
