# Runs TOOL on INPUT and expects it to fail with EXPECTED on standard error.
execute_process(COMMAND "${TOOL}" "${INPUT}" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "${TOOL} accepted ${INPUT}")
endif()
string(FIND "${errors}" "${EXPECTED}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "expected '${EXPECTED}' on standard error, got: ${errors}")
endif()
