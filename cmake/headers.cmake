# Each library of src/ exports an include root of its own, holding just its
# headers, instead of the whole of src/: a library sees the headers of what it
# links and no others, so an include that runs against the layering (the
# clock services including "net/...", say) fails to build. The roots live
# under <build>/include/<target>/, each header a link at its path under src/.
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/include)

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
    get_filename_component(folder ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${source} ${root}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
