# Writes a header defining PELLVANE_ROM_HASH as the digest of the synthetic test image.
# -DTOOL: make_test_image; -DIMAGE: a scratch path for the image; -DOUTPUT: the header.
get_filename_component(image_dir "${IMAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${image_dir}")
execute_process(COMMAND "${TOOL}" "${IMAGE}" --print-hash
  OUTPUT_VARIABLE digest RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE "${IMAGE}")
if(NOT result EQUAL 0 OR NOT digest MATCHES "^0x[0-9A-Fa-f]+$")
  message(FATAL_ERROR "make_test_image gave no digest (${result}): ${digest}")
endif()
file(WRITE "${OUTPUT}.new"
  "// Generated: the digest of the synthetic test image (make_test_image --print-hash).\n"
  "#pragma once\n#include <stdint.h>\n#define PELLVANE_ROM_HASH UINT64_C(${digest})\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
