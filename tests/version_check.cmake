# The binary names its build: `strings toklist` finds "toklist <version>",
# the version the packages and the manual carry.
#   cmake -DPROGRAM=<toklist> -DVERSION=<version> -P version_check.cmake
file(STRINGS "${PROGRAM}" lines REGEX "toklist ")
set(want "@(#)toklist ${VERSION}")
foreach(line IN LISTS lines)
  if(line STREQUAL want)
    return()
  endif()
endforeach()
message(FATAL_ERROR "${PROGRAM} holds no line \"${want}\" (found: ${lines})")
