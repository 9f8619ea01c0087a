# A translated division by zero must not fault the host: the division yields a value and
# the compiler's check after it reaches the break trap (exit status 1 with the trap's
# message). The most negative value over -1, which the compiler does not check, gives that
# value as the console does; ordinary divisions give their quotients. TRANSLATED_ARGS
# come before the division's own arguments.
function(expect_trap)
  execute_process(COMMAND "${TRANSLATED}" ${TRANSLATED_ARGS} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1 OR NOT out MATCHES "Encountered break at original vram 0x8")
    message(FATAL_ERROR "${ARGN}: status '${status}', expected 1 with the break message\n${out}\n${err}")
  endif()
endfunction()

expect_trap(divide 5 0)
expect_trap(divide -5 0)
expect_trap(divide_unsigned 5 0)
function(expect_quotient expected)
  execute_process(COMMAND "${TRANSLATED}" ${TRANSLATED_ARGS} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${expected}\n")
    message(FATAL_ERROR "${ARGN}: status '${status}', printed '${out}', expected ${expected}\n${err}")
  endif()
endfunction()

expect_quotient(-4 divide -9 2)
expect_quotient(-2147483648 divide 0x80000000 -1)
expect_quotient(0 divide_unsigned 5 6)
