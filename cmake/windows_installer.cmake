# Run by cpack once the Windows zip is made: beside it, the installer
# quorvane-<version>-x64.msi, built by wixl (msitools) from
# data/windows/quorvane.wxs and the files the zip holds, so that the two
# ship the same bytes. The same source gives the same installer: its product
# and package codes are derived from the version (a name-based UUID under the
# upgrade code), and wixl, which stamps the database with the time it runs
# and a random package code, runs under faketime at the release's time
# (SOURCE_DATE_EPOCH, cmake/cpack_options.cmake) and has the package code
# set afterwards with msibuild. msibuild also makes SERVER a secure
# property, so that msiexec hands it to the installation's service however
# it was started (wixl has no attribute for it).
foreach(tool wixl msibuild faketime)
  find_program(QUORVANE_${tool} ${tool})
  if(NOT QUORVANE_${tool})
    message(FATAL_ERROR "${tool} is needed for the installer (scripts/setup.sh package installs it)")
  endif()
endforeach()

set(version "${CPACK_PACKAGE_VERSION}")
# The zip as cpack made it: it is copied beside the installer only after
# the post-build scripts have run.
list(FILTER CPACK_PACKAGE_FILES INCLUDE REGEX "\\.zip$")
list(GET CPACK_PACKAGE_FILES 0 zip)
set(msi "${CPACK_PACKAGE_DIRECTORY}/quorvane-${version}-x64.msi")
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/installer")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${work}"
  COMMAND_ERROR_IS_FATAL ANY)

# The upgrade code, the same for every version (data/windows/quorvane.wxs).
set(upgrade_code 7B3C8E52-4F0A-4C6D-9B1E-2A5D6F8C0E13)
string(UUID product_code NAMESPACE ${upgrade_code} NAME "ProductCode ${version}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${upgrade_code} NAME "PackageCode ${version}" TYPE SHA1 UPPER)
string(TIMESTAMP stamp "@%Y-%m-%d %H:%M:%S" UTC)
set(at_release "${CMAKE_COMMAND}" -E env TZ=UTC "${QUORVANE_faketime}" -f "${stamp}")
file(REMOVE "${msi}")
execute_process(
  COMMAND ${at_release} "${QUORVANE_wixl}" -a x64 -D Version=${version}
    -D "ProductCode={${product_code}}" -o "${msi}" "${CPACK_QUORVANE_WXS}"
  WORKING_DIRECTORY "${work}/${CPACK_PACKAGE_FILE_NAME}"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl failed (${result}): ${errors}")
endif()
execute_process(
  COMMAND ${at_release} "${QUORVANE_msibuild}" "${msi}" -q
    "UPDATE `Property` SET `Value` = 'SERVER;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${at_release} "${QUORVANE_msibuild}" "${msi}"
    -s "Quorvane ${version}: sets the clock from an RFC 868 time server" Quorvane "x64;1033"
    "{${package_code}}"
  COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${msi}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "installer: ${msi} generated")
