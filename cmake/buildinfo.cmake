# Run at every build (cmake -P): records the source revision and whether the
# tree has uncommitted changes, and rewrites the generated source only when
# that changed, so a rebuild after a commit shows the new commit without
# recompiling anything else.
#   -DSRC=<source dir> -DOUT=<generated .cc> -DDEPS="path=version;..."
set(revision "")
set(modified "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse HEAD
    OUTPUT_VARIABLE revision RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(revision "")
  else()
    execute_process(COMMAND ${GIT} -C ${SRC} status --porcelain
      OUTPUT_VARIABLE status RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT status STREQUAL "")
      set(modified "true")
    else()
      set(modified "false")
    endif()
  endif()
endif()

set(settings "")
if(NOT revision STREQUAL "")
  string(APPEND settings "{\"vcs.revision\", \"${revision}\"}, {\"vcs.modified\", \"${modified}\"},")
endif()
set(deps "")
foreach(d IN LISTS DEPS)
  string(REPLACE "=" ";" pair "${d}")
  list(GET pair 0 path)
  list(GET pair 1 ver)
  string(APPEND deps "{\"${path}\", \"${ver}\"},")
endforeach()

set(text "// Generated at build time; do not edit.
#include \"version/version.h\"

namespace pelwin::version {

const std::optional<BuildInfo>& Embedded() {
  static const std::optional<BuildInfo> info = BuildInfo{{${settings}}, {${deps}}};
  return info;
}

}  // namespace pelwin::version
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
