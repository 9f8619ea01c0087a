# Runs vxa_translate on an object with a function it cannot translate: the tool must name
# the function, exit with status 1 and leave no partial C file behind.
file(REMOVE "${OUTPUT}")
file(WRITE "${OUTPUT}" "stale text from an earlier run\n")
execute_process(COMMAND "${TOOL}" --c "${OUTPUT}" "${OBJECT}"
  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, expected 1\n${err}")
endif()
if(NOT err MATCHES "Unhandled cop0 register in mfc0: 9")
  message(FATAL_ERROR "the instruction's message is missing:\n${err}")
endif()
if(NOT err MATCHES "failed: read_count_register")
  message(FATAL_ERROR "the failed function is not named:\n${err}")
endif()
if(EXISTS "${OUTPUT}")
  message(FATAL_ERROR "the partial output file was left behind")
endif()
