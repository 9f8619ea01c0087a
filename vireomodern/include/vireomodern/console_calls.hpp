#pragma once
// Replacements of the console library's event, video, audio, controller,
// display-processor, address and 64-bit arithmetic routines, with the translated-code
// signature. The game module names them in the slots of the routines they replace.
// Each component defines its own: events/calls.cpp (events and video), audio/calls.cpp,
// the end of controllers/controllers.cpp, and wrappers/calls.cpp (display processor,
// addresses, 64-bit arithmetic and the stubs below).
#include "tavrin/translated.h"

namespace vireomodern {
// The display-processor status word (console thread only).
uint32_t dp_status();
void reset_dp_status();
} // namespace vireomodern

extern "C" {
// Events and video
void osSetEventMesg_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSpTaskStartGo_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViSetEvent_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViSetMode_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViSwapBuffer_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViGetCurrentFramebuffer_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViGetNextFramebuffer_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViBlack_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViRepeatLine_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViSetSpecialFeatures_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osViSetXScale_tavrin(uint8_t* rdram, tavrin_context* ctx);

// Audio
void osAiSetFrequency_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osAiSetNextBuffer_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osAiGetLength_tavrin(uint8_t* rdram, tavrin_context* ctx);

// Controllers and rumble
// (defined by the controller component)
void osContInit_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osContStartQuery_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osContGetQuery_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osContStartReadData_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osContGetReadData_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osContSetCh_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osMotorInit_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osMotorStart_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osMotorStop_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osMotorSet_tavrin(uint8_t* rdram, tavrin_context* ctx);

// Display processor and addresses
void osDpGetStatus_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osDpSetStatus_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osVirtualToPhysical_tavrin(uint8_t* rdram, tavrin_context* ctx);

// 64-bit arithmetic (the divisions themselves are in tavrin/arithmetic.hpp)
void u64_mul_tavrin(uint8_t* rdram, tavrin_context* ctx);
void u64_to_double_tavrin(uint8_t* rdram, tavrin_context* ctx);
void u64_to_float_tavrin(uint8_t* rdram, tavrin_context* ctx);
void u64_shift_left_tavrin(uint8_t* rdram, tavrin_context* ctx);
void u64_shift_right_tavrin(uint8_t* rdram, tavrin_context* ctx);
void s64_to_float_tavrin(uint8_t* rdram, tavrin_context* ctx);
void float_to_s64_tavrin(uint8_t* rdram, tavrin_context* ctx);
void u64_div_alt_tavrin(uint8_t* rdram, tavrin_context* ctx);
void s64_div_alt_tavrin(uint8_t* rdram, tavrin_context* ctx);
void u64_rem_alt_tavrin(uint8_t* rdram, tavrin_context* ctx);

// Stubs of routines the game does without
void stub_return_1_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_1_b_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_clear_words_return_1_tavrin(uint8_t* rdram, tavrin_context* ctx); // 0 to the words at a1, a2
void stub_return_0_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_return_0_b_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_empty_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_empty_b_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_empty_c_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_ignore_argument_tavrin(uint8_t* rdram, tavrin_context* ctx);
void stub_wait_retrace_tavrin(uint8_t* rdram, tavrin_context* ctx); // until the VI tick changes
}
