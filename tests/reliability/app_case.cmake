# Runs a host on bad input and checks that it fails cleanly:
#   -DCMD=<program> -DARGS=<arguments joined by @@, @OUT@ for the output folder>
#   -DWORKDIR=<folder> -DOUTDIR=<output folder> -DEXPECT_ERR=<text standard error holds>
#   [-DSEED=<file name made in the output folder beforehand>]
# The exit status must be 1, standard error must hold the text, and the output
# folder must hold afterwards exactly what it held before (the seed file, with
# its contents): no target written, no temporary file left.
file(REMOVE_RECURSE "${OUTDIR}")
file(MAKE_DIRECTORY "${OUTDIR}")
set(seed_text "contents from before the run\n")
if(DEFINED SEED)
  file(WRITE "${OUTDIR}/${SEED}" "${seed_text}")
endif()
string(REPLACE "@OUT@" "${OUTDIR}" args "${ARGS}")
string(REPLACE "@@" ";" args "${args}")
execute_process(COMMAND "${CMD}" ${args}
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "1")
  message(FATAL_ERROR "exit status ${rc}, expected 1\nstdout:\n${out}\nstderr:\n${err}")
endif()
string(FIND "${err}" "${EXPECT_ERR}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "standard error lacks '${EXPECT_ERR}':\n${err}")
endif()
file(GLOB left RELATIVE "${OUTDIR}" "${OUTDIR}/*" "${OUTDIR}/.*")
set(expected "")
if(DEFINED SEED)
  set(expected "${SEED}")
endif()
if(NOT "${left}" STREQUAL "${expected}")
  message(FATAL_ERROR "the output folder holds '${left}', expected '${expected}'")
endif()
if(DEFINED SEED)
  file(READ "${OUTDIR}/${SEED}" now)
  if(NOT now STREQUAL seed_text)
    message(FATAL_ERROR "${SEED} was changed:\n${now}")
  endif()
endif()
