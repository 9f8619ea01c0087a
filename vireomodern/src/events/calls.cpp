// The event and video calls of the console OS, with the translated-code signature.
#include "tavrin/console_call.hpp"
#include "vireomodern/console_calls.hpp"
#include "vireomodern/events.hpp"

using namespace tavrin::call;
namespace ev = vireomodern::events;

extern "C" {

// The arguments are event, queue and message; registering an event again replaces its earlier
// queue.
void osSetEventMesg_tavrin(uint8_t*, tavrin_context* ctx) {
    ev::set_event_message(a0(ctx), a1(ctx), a2(ctx));
}
// The argument is the console address of the task record. It must stay intact after this call for
// tasks other than graphics, which are queued by pointer.
void osSpTaskStartGo_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    ev::submit_rsp_task(rdram, a0(ctx));
}
void osViSetEvent_tavrin(uint8_t*, tavrin_context* ctx) {
    ev::vi_set_event(a0(ctx), a1(ctx), a2(ctx));
}
void osViSetMode_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    ev::vi_set_mode(rdram, a0(ctx));
}
void osViSwapBuffer_tavrin(uint8_t*, tavrin_context* ctx) {
    ev::vi_swap_buffer(a0(ctx));
}
void osViGetCurrentFramebuffer_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, ev::vi_get_current_framebuffer());
}
void osViGetNextFramebuffer_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, ev::vi_get_next_framebuffer());
}
void osViBlack_tavrin(uint8_t*, tavrin_context* ctx) {
    // Only the low byte holds the flag: 0x100 counts as false, 0x101 as true.
    ev::vi_black((a0(ctx) & 0xFF) != 0);
}
void osViRepeatLine_tavrin(uint8_t*, tavrin_context* ctx) {
    ev::vi_repeat_line((a0(ctx) & 0xFF) != 0);
}
void osViSetSpecialFeatures_tavrin(uint8_t*, tavrin_context* ctx) {
    // Unlike the flags above, this argument is passed on whole, as a bit set.
    ev::vi_set_special_features(a0(ctx));
}
// The renderer scales the picture itself: the call changes nothing.
void osViSetXScale_tavrin(uint8_t*, tavrin_context*) {}

} // extern "C"
