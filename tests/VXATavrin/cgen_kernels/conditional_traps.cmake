# Every conditional trap, taken and not taken: a taken trap ends the program through the
# break trap (exit status 1 with the trap's message), one not taken returns 1. The pairs
# tell signed from unsigned comparisons over the sign-extended registers; the forms with an
# immediate compare their first argument with -5. TRANSLATED_ARGS come before the trap's
# own arguments.
function(expect_trap name a b)
  execute_process(COMMAND "${TRANSLATED}" ${TRANSLATED_ARGS} trap ${name} ${a} ${b}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1 OR NOT out MATCHES "Encountered break at original vram 0x8")
    message(FATAL_ERROR "${name} ${a} ${b}: status '${status}', expected 1 with the break message\n${out}\n${err}")
  endif()
endfunction()
function(expect_no_trap name a b)
  execute_process(COMMAND "${TRANSLATED}" ${TRANSLATED_ARGS} trap ${name} ${a} ${b}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "1\n")
    message(FATAL_ERROR "${name} ${a} ${b}: status '${status}', printed '${out}', expected 1\n${err}")
  endif()
endfunction()

expect_trap(teq 5 5)
expect_no_trap(teq 5 6)
expect_trap(tne 5 6)
expect_no_trap(tne 7 7)
expect_trap(tge -1 -2)
expect_no_trap(tge -2 1)
expect_trap(tgeu 0xFFFFFFFE 1)
expect_no_trap(tgeu 1 0xFFFFFFFE)
expect_trap(tlt -2 1)
expect_no_trap(tlt 1 -2)
expect_trap(tltu 1 0xFFFFFFFE)
expect_no_trap(tltu 0xFFFFFFFE 1)
expect_trap(teqi -5 0)
expect_no_trap(teqi 5 0)
expect_trap(tnei 5 0)
expect_no_trap(tnei -5 0)
expect_trap(tgei 3 0)
expect_no_trap(tgei -7 0)
expect_trap(tgeiu -3 0)
expect_no_trap(tgeiu 3 0)
expect_trap(tlti -7 0)
expect_no_trap(tlti 3 0)
expect_trap(tltiu 3 0)
expect_no_trap(tltiu -3 0)
