# From QUORVANE_RELEASE_DATE (YYYY-MM-DD, midnight UTC):
#   QUORVANE_RELEASE_EPOCH        seconds since 1970-01-01, for SOURCE_DATE_EPOCH
#   QUORVANE_RELEASE_DATE_RFC2822 "Mon, 21 Dec 2026 00:00:00 +0000", for the
#                                 Debian changelog
function(quorvane_release_date)
  if(NOT QUORVANE_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "QUORVANE_RELEASE_DATE is '${QUORVANE_RELEASE_DATE}', not YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(day_2 ${CMAKE_MATCH_3})
  # Without the leading zero, which the checks below would read as octal.
  string(REGEX REPLACE "^0" "" month "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0" "" day "${day_2}")
  if(year LESS 1970 OR month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "QUORVANE_RELEASE_DATE '${QUORVANE_RELEASE_DATE}' is out of range")
  endif()

  # Days since 1970-01-01 in the proleptic Gregorian calendar, counting years
  # from March so that the leap day falls at the end of each.
  if(month GREATER 2)
    set(march_year ${year})
    math(EXPR march_month "${month} - 3")
  else()
    math(EXPR march_year "${year} - 1")
    math(EXPR march_month "${month} + 9")
  endif()
  math(EXPR era "${march_year} / 400")
  math(EXPR year_of_era "${march_year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${march_month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400")

  # 1970-01-01 was a Thursday.
  math(EXPR weekday "(${days} + 4) % 7")
  set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekday_names ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET month_names ${month_index} month_name)
  set(QUORVANE_RELEASE_DATE_RFC2822
    "${weekday_name}, ${day_2} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
  set(QUORVANE_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
endfunction()
quorvane_release_date()
