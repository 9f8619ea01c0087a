# Renames the entry point "main" of a SPIR-V module (INPUT) to ENTRY, writing OUTPUT: glslc names
# every GLSL entry point "main". The module goes through spirv-dis --raw-id and back through
# spirv-as --preserve-numeric-ids, so nothing but the name changes.
execute_process(COMMAND "${SPIRV_DIS}" --raw-id "${INPUT}"
  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "spirv-dis failed on ${INPUT}: ${errors}")
endif()
string(REGEX MATCHALL "OpEntryPoint [A-Za-z]+ %[0-9]+ \"[^\"]*\"" entries "${text}")
list(LENGTH entries count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${INPUT} has ${count} entry points; a module here has exactly one")
endif()
if(NOT entries MATCHES "\"main\"$")
  message(FATAL_ERROR "${INPUT}: the entry point is not \"main\": ${entries}")
endif()
string(REGEX REPLACE "(OpEntryPoint [A-Za-z]+ (%[0-9]+)) \"main\"" "\\1 \"${ENTRY}\"" text "${text}")
string(REGEX REPLACE "(OpName %[0-9]+) \"main\"" "\\1 \"${ENTRY}\"" text "${text}")
file(WRITE "${OUTPUT}.spvasm" "${text}")
execute_process(COMMAND "${SPIRV_AS}" --preserve-numeric-ids --target-env vulkan1.1 -o "${OUTPUT}" "${OUTPUT}.spvasm"
  ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "spirv-as failed on ${OUTPUT}.spvasm: ${errors}")
endif()
