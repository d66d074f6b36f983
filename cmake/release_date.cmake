# From QUORVANE_RELEASE_EPOCH (seconds since 1970-01-01 UTC, a midnight),
# formatted by CMake itself, whose string(TIMESTAMP) reads the time from
# SOURCE_DATE_EPOCH when that is set:
#   QUORVANE_RELEASE_DATE   "2026-12-21", for the man page
function(quorvane_release_date)
  if(NOT QUORVANE_RELEASE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "QUORVANE_RELEASE_EPOCH is '${QUORVANE_RELEASE_EPOCH}', not a count of seconds")
  endif()
  # A release is dated by its day: the man page shows no time.
  math(EXPR past_midnight "${QUORVANE_RELEASE_EPOCH} % 86400")
  if(NOT past_midnight EQUAL 0)
    message(FATAL_ERROR "QUORVANE_RELEASE_EPOCH ${QUORVANE_RELEASE_EPOCH} is not a midnight UTC")
  endif()
  set(had_epoch OFF)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_epoch ON)
    set(epoch_before "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${QUORVANE_RELEASE_EPOCH})
  string(TIMESTAMP date "%Y-%m-%d" UTC)
  if(had_epoch)
    set(ENV{SOURCE_DATE_EPOCH} "${epoch_before}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(QUORVANE_RELEASE_DATE ${date} PARENT_SCOPE)
endfunction()
quorvane_release_date()
