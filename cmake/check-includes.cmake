# Fails when a source includes a header by a path that climbs out of its
# folder ("../store/store.h"): such an include reaches a package's headers
# past the include folders that keep the layers, so every header is named
# by its path under src/ (or tests/), never relative to the includer.
#
#   cmake -DROOT=<checkout> -P cmake/check-includes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<checkout> -P check-includes.cmake")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  ${ROOT}/src/*.cc ${ROOT}/src/*.h ${ROOT}/tests/*.cc ${ROOT}/tests/*.h ${ROOT}/bench/*.cc ${ROOT}/bench/*.h)
set(found "")
foreach(f IN LISTS sources)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH rel ${ROOT} ${f})
    string(STRIP "${line}" line)
    list(APPEND found "${rel}: ${line}")
  endforeach()
endforeach()
list(LENGTH sources count)
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "headers included by a relative path; name them by their path under src/ or tests/:\n  ${text}")
endif()
message(STATUS "${count} sources, no relative include")
