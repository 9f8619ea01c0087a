# Runs vxa_translate with its output in folders that do not exist yet: the tool must
# create them and write the C file there.
file(REMOVE_RECURSE "${OUTPUT_ROOT}")
set(output "${OUTPUT_ROOT}/nested/out/kernels.c")
execute_process(COMMAND "${TOOL}" --c "${output}" "${OBJECT}"
  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}, expected 0\n${err}")
endif()
if(NOT EXISTS "${output}")
  message(FATAL_ERROR "no C file was written")
endif()
file(READ "${output}" text)
if(NOT text MATCHES "TAVRIN_FUNC void ")
  message(FATAL_ERROR "the C file holds no translated function")
endif()
file(REMOVE_RECURSE "${OUTPUT_ROOT}")
