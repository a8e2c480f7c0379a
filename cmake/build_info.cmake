# Run at every build: writes OUT with the build description "<UTC time> <compiler> <revision>"
# whenever the source revision differs from the one already written (so the time is that of the
# first build of the revision, and nothing is recompiled while the revision stays).
# Inputs: SRC (source tree), OUT (header to write), COMPILER.
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${SRC}
  OUTPUT_VARIABLE revision
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE git_result)
if(NOT git_result EQUAL 0 OR revision STREQUAL "")
  set(revision unknown)
endif()
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  string(FIND "${old}" " ${revision}\"" at)
  if(at GREATER -1)
    return()
  endif()
endif()
string(TIMESTAMP now "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE ${OUT} "#define ZT_BUILD_VERSION \"${now} ${COMPILER} ${revision}\"\n")
