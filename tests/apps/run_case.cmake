# Runs one command and checks its exit status, its standard output against a
# file and its standard error against a text it must contain.
#   -DCMD=<program> -DARGS=<arguments joined by @@> -DWORKDIR=<folder>
#   -DEXPECT_RC=<status> [-DEXPECT_OUT=<file> -DACTUAL=<file>] [-DEXPECT_ERR=<text>]
#   [-DREMOVE=<file>] [-DKEEP=<file>]
# A differing output is kept in ACTUAL for a look. REMOVE is deleted before
# the command runs (an output it must write anew). KEEP must be left as it
# was (its bytes, or its absence), with no temporary file beside it.
string(REPLACE "@@" ";" args "${ARGS}")
if(DEFINED REMOVE)
  file(REMOVE "${REMOVE}")
endif()
if(DEFINED KEEP)
  if(EXISTS "${KEEP}")
    file(SHA256 "${KEEP}" keep_before)
  else()
    set(keep_before absent)
  endif()
endif()
execute_process(COMMAND "${CMD}" ${args}
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "${EXPECT_RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_RC}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_OUT)
  file(READ "${EXPECT_OUT}" expected)
  if(NOT out STREQUAL expected)
    file(WRITE "${ACTUAL}" "${out}")
    message(FATAL_ERROR "standard output differs from ${EXPECT_OUT}\n--- got:\n${out}--- expected:\n${expected}")
  endif()
endif()
if(DEFINED EXPECT_ERR)
  string(FIND "${err}" "${EXPECT_ERR}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "standard error lacks '${EXPECT_ERR}':\n${err}")
  endif()
endif()
if(DEFINED KEEP)
  if(EXISTS "${KEEP}")
    file(SHA256 "${KEEP}" keep_after)
  else()
    set(keep_after absent)
  endif()
  if(NOT keep_after STREQUAL keep_before)
    message(FATAL_ERROR "${KEEP} changed (${keep_before} before, ${keep_after} after)")
  endif()
  file(GLOB leftovers "${KEEP}.tmp*")
  if(leftovers)
    message(FATAL_ERROR "temporary files left beside ${KEEP}: ${leftovers}")
  endif()
endif()
