# Run at every build (cmake -P): records the source revision and whether
# tracked files have uncommitted changes, and rewrites the generated source
# only when that changed. The source is compiled into the executable alone,
# so a new commit recompiles one file and relinks one program.
# Untracked files (an exported certificate, an editor's backup) do not mark
# the build modified: they are not part of what was built.
#   -DSRC=<source dir> -DOUT=<generated .cc>
set(revision "")
set(modified "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse HEAD
    OUTPUT_VARIABLE revision RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(revision "")
  else()
    execute_process(COMMAND ${GIT} -C ${SRC} status --porcelain --untracked-files=no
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

set(text "// Generated at build time; do not edit.
#include \"version/version.h\"

namespace pelwin::version::detail {

std::vector<BuildSetting> recordedSettings() { return {${settings}}; }

}  // namespace pelwin::version::detail
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
