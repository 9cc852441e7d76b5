# The binary names its build: `strings toklist` finds "toklist <version>",
# the version the packages and the manual carry, ending its string (the
# bytes before the mark may be printable too).
#   cmake -DPROGRAM=<toklist> -DVERSION=<version> -P version_check.cmake
file(STRINGS "${PROGRAM}" lines REGEX "toklist ")
set(want "@(#)toklist ${VERSION}")
string(LENGTH "${want}" want_length)
foreach(line IN LISTS lines)
  string(FIND "${line}" "${want}" at REVERSE)
  string(LENGTH "${line}" length)
  if(at GREATER_EQUAL 0)
    math(EXPR end "${at} + ${want_length}")
    if(end EQUAL length)
      return()
    endif()
  endif()
endforeach()
message(FATAL_ERROR "${PROGRAM} holds no line \"${want}\" (found: ${lines})")
