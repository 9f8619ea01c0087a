# Runs lumo_spirv_specialize on INPUT with --spec SPEC, validates the result and checks that it
# has fewer instructions than the input.
execute_process(COMMAND "${TOOL}" "${INPUT}" --spec "${SPEC}" --out "${OUTPUT}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lumo_spirv_specialize failed (${result}): ${errors}")
endif()
message(STATUS "${output}")
if(NOT output MATCHES "instructions before: ([0-9]+)\ninstructions after: ([0-9]+)")
  message(FATAL_ERROR "unexpected output: ${output}")
endif()
if(NOT CMAKE_MATCH_2 LESS CMAKE_MATCH_1)
  message(FATAL_ERROR "no instruction was removed: ${output}")
endif()
execute_process(COMMAND "${SPIRV_VAL}" --target-env vulkan1.1 "${OUTPUT}"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "spirv-val rejects the result: ${errors}")
endif()
