# cmake -DINPUT=<file> -DOUTPUT=<c file> -DNAME=<symbol> -P embed.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${bytes}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}" "/* Generated from ${INPUT}. */\n#include <stddef.h>\n#include <stdint.h>\n"
  "const uint8_t ${NAME}[] = {\n${body}\n};\nconst size_t ${NAME}_size = ${length};\n")
