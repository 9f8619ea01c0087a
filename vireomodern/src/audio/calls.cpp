// The audio-interface calls of the console OS, with the translated-code signature.
#include "tavrin/console_call.hpp"
#include "vireomodern/audio.hpp"
#include "vireomodern/console_calls.hpp"

using namespace vireomodern;
using namespace tavrin::call;

extern "C" {

void osAiSetFrequency_tavrin(uint8_t*, tavrin_context* ctx) {
    set_audio_frequency(a0(ctx));
    set_result_unsigned(ctx, a0(ctx));
}
void osAiSetNextBuffer_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    queue_audio_buffer(rdram, static_cast<int32_t>(a0(ctx)), a1(ctx));
    set_result(ctx, 0);
}
void osAiGetLength_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result_unsigned(ctx, get_remaining_audio_bytes());
}

} // extern "C"
