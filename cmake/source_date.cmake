# cmake -DSOURCE=<dir> -DOUT=<file> -P source_date.cmake
#
# The date every jar entry carries, so that two builds of the same sources
# give the same bytes: SOURCE_DATE_EPOCH when the environment sets it, else
# the date of the commit the sources are checked out at, else (sources that
# are not a git checkout) a fixed date. OUT gets it as ISO 8601, and is
# rewritten only when it changes, so that the jars are made again only then.
set(fixed 315619200)  # 1980-01-02T00:00:00Z, the zip format's second day
set(epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  find_program(GIT git)
  if(GIT AND EXISTS ${SOURCE}/.git)
    execute_process(COMMAND ${GIT} -C ${SOURCE} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      set(epoch "")
    endif()
  endif()
endif()
if(epoch STREQUAL "" OR epoch LESS fixed)
  set(epoch ${fixed})
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL "${date}\n")
  file(WRITE ${OUT} "${date}\n")
endif()
