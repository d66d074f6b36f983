# The Linux program carries only what a run can reach: every function and
# object gets a section of its own, so that the program's link (src/app) can
# leave out each one nothing refers to, of the project's code and of the C++
# run-time linked in with it.
if(WIN32)
  return()
endif()
add_compile_options(-ffunction-sections -fdata-sections)
