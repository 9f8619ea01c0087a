// The message-queue calls of the console OS, with the translated-code signature.
#include "tavrin/console_call.hpp"
#include "vireomodern/mesgqueue.hpp"

using namespace vireomodern;
using namespace tavrin::call;

extern "C" {

// The capacity is passed on as signed, because the queue code compares it as signed and treats
// zero or less as a ring without slots.
void osCreateMesgQueue_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    create_mesg_queue(rdram, a0(ctx), a1(ctx), static_cast<int32_t>(a2(ctx)));
}
// Only a flag of exactly 1 blocks; with other values a full queue gives a failure result.
void osSendMesg_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_result(ctx, static_cast<uint32_t>(send_message(rdram, a0(ctx), a1(ctx), false, a2(ctx) == 1)));
}
// Differs from a send only in the jam argument, which puts the message at the front of the ring.
void osJamMesg_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_result(ctx, static_cast<uint32_t>(send_message(rdram, a0(ctx), a1(ctx), true, a2(ctx) == 1)));
}
void osRecvMesg_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_result(ctx, static_cast<uint32_t>(receive_message(rdram, a0(ctx), a1(ctx), a2(ctx) == 1)));
}

} // extern "C"
