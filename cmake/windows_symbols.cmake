# Run by cpack once the Windows zip is made: beside it, the program's symbols
# (its debug information), split off the very file that the zip ships
# stripped, so that the two share one build id and an address in a report
# can be turned into a function. The symbols file is named after the zip:
# quorvane-<version>-win64.debug.
file(READ "${CPACK_QUORVANE_PROGRAM_PATH_FILE}" program)
set(symbols "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.debug")
execute_process(COMMAND "${CPACK_QUORVANE_OBJCOPY}" --only-keep-debug "${program}" "${symbols}"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objcopy --only-keep-debug ${program} failed (${result}): ${errors}")
endif()
# Data, not a program.
file(CHMOD "${symbols}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "symbols: ${symbols} generated")
