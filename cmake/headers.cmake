# Each library of src/ exports an include root of its own, holding just its
# headers, instead of the whole of src/: a library sees the headers of what it
# links and no others, so an include that runs against the layering (the
# clock services including "net/...", say) fails to build. The roots live
# under <build>/include/<target>/, each header there a one-line stand-in at
# its path under src/ that includes the real one by its full path: what the
# compiler records (sanitizer reports, debug information) still names the
# file in src/, so a build gives the same bytes from any build folder.

# quorvane_headers(TARGET HEADER...)
# Exports the HEADERs (paths from the calling folder) as TARGET's: PUBLIC,
# or INTERFACE for a library without sources. May be called more than once
# for a target, for the headers of a backend.
function(quorvane_headers target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(header ${ARGN})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "quorvane_headers(${target}): no header ${source}")
    endif()
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/src ${source})
    set(stand_in ${root}/${path})
    set(content "#include \"${source}\"\n")
    # Written only when it changes, so that configuring again rebuilds nothing;
    # never through a link (a build folder of an older layout), which would
    # write over the header itself.
    if(IS_SYMLINK ${stand_in})
      file(REMOVE ${stand_in})
    endif()
    set(old "")
    if(EXISTS ${stand_in})
      file(READ ${stand_in} old)
    endif()
    if(NOT old STREQUAL content)
      file(WRITE ${stand_in} "${content}")
    endif()
    set_property(GLOBAL APPEND PROPERTY QUORVANE_HEADER_STAND_INS ${stand_in})
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Called once every library has its headers: removes the stand-ins of
# headers that no library exports any more.
function(quorvane_prune_headers)
  get_property(wanted GLOBAL PROPERTY QUORVANE_HEADER_STAND_INS)
  file(GLOB_RECURSE present ${CMAKE_BINARY_DIR}/include/*)
  foreach(file ${present})
    if(NOT file IN_LIST wanted)
      file(REMOVE ${file})
    endif()
  endforeach()
endfunction()
