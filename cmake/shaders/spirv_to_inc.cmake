# Writes the words of a SPIR-V binary (INPUT) as a braced C initializer (OUTPUT), in the form
# glslc -mfmt=c gives: {0x07230203,0x00010300,...}. The binary is little-endian, as SPIR-V
# tools write it on this platform.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR remainder "${length} % 8")
if(length EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a whole number of 32-bit words")
endif()
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1," words "${hex}")
string(REGEX REPLACE ",$" "" words "${words}")
file(WRITE "${OUTPUT}" "{${words}}\n")
