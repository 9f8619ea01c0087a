// The thread calls of the console OS, with the translated-code signature.
#include "tavrin/console_call.hpp"
#include "vireomodern/threads.hpp"

using namespace vireomodern;
using namespace tavrin::call;

namespace {
// Zero names the calling thread. Stop, destroy and set-priority pass zero on instead, because the
// scheduler functions resolve it themselves.
uint32_t thread_or_self(const tavrin_context* ctx) {
    const uint32_t thread = a0(ctx);
    return thread == 0 ? current_thread() : thread;
}
} // namespace

extern "C" {

// osCreateThread(thread, id, entry, argument, stack pointer, priority).
void osCreateThread_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // Arguments five and six lie on the guest stack, hence rdram. Returns once the new host thread
    // is up; the entry waits for osStartThread.
    create_thread(rdram, a0(ctx), static_cast<int32_t>(a1(ctx)), a2(ctx), a3(ctx), arg4(rdram, ctx),
                  static_cast<int32_t>(arg5(rdram, ctx)));
}

void osStartThread_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // If the started thread has the higher priority, the caller goes back to the ready queue and
    // sleeps here until its next turn.
    start_thread(rdram, a0(ctx));
}
void osStopThread_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    stop_thread(rdram, a0(ctx));
}
void osDestroyThread_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // Destroying the caller throws thread_terminated, which unwinds the translated code up to
    // thread_body.
    destroy_thread(rdram, a0(ctx));
}
void osSetThreadPri_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_thread_priority(rdram, a0(ctx), static_cast<int32_t>(a1(ctx)));
}
void osGetThreadPri_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_result(ctx, tavrin::read_u32(rdram, thread_or_self(ctx) + os_thread::priority));
}
void osGetThreadId_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_result(ctx, tavrin::read_u32(rdram, thread_or_self(ctx) + os_thread::id));
}

} // extern "C"
