#pragma once
// Runtime replacements of the console library's 64-bit division helpers. Operands come
// as register pairs (a0:a1 the dividend, a2:a3 the divisor, high word first); the result
// goes to v0 (high word) and v1 (low word), each sign-extended. No division faults the
// host: a zero divisor gives the quotient all ones (signed: -1 for a dividend >= 0, 1
// for a negative one) and the remainder the dividend; the most negative dividend over
// -1 gives that dividend.
#include "tavrin/translated.h"

extern "C" {
void u64_div_tavrin(uint8_t* rdram, tavrin_context* ctx);
void s64_div_tavrin(uint8_t* rdram, tavrin_context* ctx);
void u64_rem_tavrin(uint8_t* rdram, tavrin_context* ctx);
}
