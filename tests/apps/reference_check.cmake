# Compares the class reference that the run host prints now with the
# checked-in docs/reference.md, and says how to bring the file up to date
# when they differ.
#   -DCMD=<vesker-run> -DREFERENCE=<docs/reference.md> -DACTUAL=<file for the text printed now>
execute_process(COMMAND "${CMD}" --classes OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${CMD} --classes exited with ${rc}:\n${err}")
endif()
set(expected "")
if(EXISTS "${REFERENCE}")
  file(READ "${REFERENCE}" expected)
endif()
if(NOT out STREQUAL expected)
  file(WRITE "${ACTUAL}" "${out}")
  set(diff_text "")
  find_program(DIFF diff)
  if(DIFF AND EXISTS "${REFERENCE}")
    execute_process(COMMAND "${DIFF}" -u "${REFERENCE}" "${ACTUAL}" OUTPUT_VARIABLE diff_text)
    string(LENGTH "${diff_text}" length)
    if(length GREATER 4000)
      string(SUBSTRING "${diff_text}" 0 4000 diff_text)
      string(APPEND diff_text "\n...\n")
    endif()
  endif()
  message(FATAL_ERROR "${REFERENCE} is out of date: the classes, properties, events or verbs have changed.\n"
                      "Regenerate it with\n  ${CMD} --classes > ${REFERENCE}\n"
                      "and commit it. The text printed now is in ${ACTUAL}.\n${diff_text}")
endif()
