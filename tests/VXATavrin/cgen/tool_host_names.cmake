# Imports named like functions of the host's C library: each is refused with one line
# naming it when it has neither a mapping nor the import suffix (it would bind to the
# host's function), and translates when it is mapped or suffixed.
set(names memcpy memset memmove strlen abs)
foreach(name ${names})
  set(others)
  foreach(other ${names})
    if(NOT other STREQUAL name)
      list(APPEND others --import-map ${other}=${other}_game)
    endif()
  endforeach()
  file(REMOVE "${OUTPUT}")
  execute_process(COMMAND "${TOOL}" --c "${OUTPUT}" "${OBJECT}" ${others}
    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "${name}: exit status ${status}, expected 1\n${err}")
  endif()
  if(NOT err STREQUAL "vxa_translate: import '${name}' of host_names.o has no mapping and would bind to the host C library's function of that name\n")
    message(FATAL_ERROR "${name}: unexpected message:\n${err}")
  endif()
  if(EXISTS "${OUTPUT}")
    message(FATAL_ERROR "${name}: an output file was written")
  endif()

  # Mapped, or with the suffix: translated, and the call names the new name.
  execute_process(COMMAND "${TOOL}" --c "${OUTPUT}" "${OBJECT}" ${others} --import-map ${name}=${name}_game
    RESULT_VARIABLE status ERROR_VARIABLE err)
  file(READ "${OUTPUT}" text)
  if(NOT status EQUAL 0 OR NOT text MATCHES "${name}_game\\(rdram, ctx\\);")
    message(FATAL_ERROR "${name}: the mapped import was not translated (${status}):\n${err}")
  endif()
endforeach()
execute_process(COMMAND "${TOOL}" --c "${OUTPUT}" "${OBJECT}" --import-suffix _tavrin
  RESULT_VARIABLE status ERROR_VARIABLE err)
file(READ "${OUTPUT}" text)
if(NOT status EQUAL 0 OR NOT text MATCHES "memcpy_tavrin\\(rdram, ctx\\);" OR text MATCHES "[^_a-z]memcpy\\(")
  message(FATAL_ERROR "the suffixed imports were not translated (${status}):\n${err}")
endif()
