# Fails when a test source keeps its helpers in an anonymous namespace: the
# test programs are compiled in batches of sources, where the anonymous
# namespaces of a batch are one, and a helper of one source could be taken
# for another's. Each test source names its namespace after the file.
#
#   cmake -DROOT=<checkout> -P cmake/check-test-namespaces.cmake
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<checkout> -P check-test-namespaces.cmake")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false ${ROOT}/tests/*.cc)
set(found "")
foreach(f IN LISTS sources)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  # Compiled one by one: the support library, the fuzz harnesses, the
  # desktop test.
  if(rel MATCHES "^tests/(support|fuzz|desktop)/")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*namespace[ \t]*{")
  if(lines)
    get_filename_component(stem ${f} NAME_WE)
    list(APPEND found "${rel}: use namespace ${stem} {")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "test sources with an anonymous namespace:\n  ${text}")
endif()
