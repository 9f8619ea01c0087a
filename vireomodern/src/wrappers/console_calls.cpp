/*
 * Lets translated console code reach host services: an entry point unpacks its arguments from the
 * registers in ctx, forwards them to the events or audio code or computes the answer itself, and
 * puts a result back in r2, in r2 and r3 for 64 bits, or in f0 for floating point. The one piece
 * of state held here is the display-processor status word, which has no lock and so relies on
 * being used from the console thread alone. The stubs at the end stand in for routines with a
 * fixed answer or no effect, apart from one that clears two words and one that waits for a
 * retrace.
 */
#include "vireomodern/console_calls.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "tavrin/arithmetic.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/audio.hpp"
#include "vireomodern/events.hpp"

namespace vireomodern {

namespace {
uint32_t dp_status_word = 0x80; // console thread only

// Registers are 64 bits wide and hold 32-bit values sign-extended. The cast drops the upper half,
// so 0xFFFFFFFF80001000 becomes the guest address 0x80001000.
uint32_t a0(const tavrin_context* ctx) { return static_cast<uint32_t>(ctx->r4); }
uint32_t a1(const tavrin_context* ctx) { return static_cast<uint32_t>(ctx->r5); }
uint32_t a2(const tavrin_context* ctx) { return static_cast<uint32_t>(ctx->r6); }

// The cast to int32_t must come first, as it makes bit 31 the sign that the widening copies
// upwards: 0x80000000 becomes 0xFFFFFFFF80000000.
gpr sign_extend(uint32_t value) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value))); }
void set_v0(tavrin_context* ctx, uint32_t value) { ctx->r2 = sign_extend(value); }
// Zero-extends instead: 0x80000000 keeps a clear upper half. For results that are plain unsigned
// numbers, such as sizes and physical addresses.
void set_v0_unsigned(tavrin_context* ctx, uint32_t value) { ctx->r2 = value; }

// The high word comes first. The shift pushes out the sign copies of the high register, but those
// of the low one must be masked off: with high 1 and low 0xFFFFFFFF80000000 the result is
// 0x180000000, while without the mask the upper half would be all ones.
uint64_t pair(gpr high, gpr low) { return (static_cast<uint64_t>(high) << 32) | (low & 0xFFFFFFFFu); }
uint64_t first_u64(const tavrin_context* ctx) { return pair(ctx->r4, ctx->r5); }
uint64_t second_u64(const tavrin_context* ctx) { return pair(ctx->r6, ctx->r7); }
// The reverse of pair: the high word goes to r2 and the low word to r3, each sign-extended on its
// own. 0x180000000 gives r2 = 1 and r3 = 0xFFFFFFFF80000000.
void set_result(tavrin_context* ctx, uint64_t value) {
    ctx->r2 = sign_extend(static_cast<uint32_t>(value >> 32));
    ctx->r3 = sign_extend(static_cast<uint32_t>(value));
}

float u64_to_float(uint64_t v) {
    // Values from 2^63 up would turn negative in the signed conversion, so they are halved first
    // and doubled after. The dropped bit is ORed into the lowest place so that rounding still sees
    // that something was there; all ones becomes 2^63, then 2^64.
    if (v >= (uint64_t{1} << 63)) return static_cast<float>(static_cast<int64_t>((v >> 1) | (v & 1))) * 2.0f;
    return static_cast<float>(static_cast<int64_t>(v));
}
} // namespace

// Accepts a priority and ignores it. The order in which console threads run comes from the
// scheduler's ready queue, not from host priorities.
void set_native_thread_priority(int) {}
uint32_t dp_status() { return dp_status_word; }
void reset_dp_status() { dp_status_word = 0x80; }

} // namespace vireomodern

using namespace vireomodern;
namespace ev = vireomodern::events;

extern "C" {

// ---- events and video ------------------------------------------------------------

void osSetEventMesg_tavrin(uint8_t*, tavrin_context* ctx) { ev::set_event_message(a0(ctx), a1(ctx), a2(ctx)); }
void osSpTaskStartGo_tavrin(uint8_t* rdram, tavrin_context* ctx) { ev::submit_rsp_task(rdram, a0(ctx)); }
void osViSetEvent_tavrin(uint8_t*, tavrin_context* ctx) { ev::vi_set_event(a0(ctx), a1(ctx), a2(ctx)); }
void osViSetMode_tavrin(uint8_t* rdram, tavrin_context* ctx) { ev::vi_set_mode(rdram, a0(ctx)); }
void osViSwapBuffer_tavrin(uint8_t*, tavrin_context* ctx) { ev::vi_swap_buffer(a0(ctx)); }
void osViGetCurrentFramebuffer_tavrin(uint8_t*, tavrin_context* ctx) {
    // A guest address with bit 31 set must come back sign-extended, as translated code expects of
    // a 32-bit value in a register.
    set_v0(ctx, ev::vi_get_current_framebuffer());
}
void osViGetNextFramebuffer_tavrin(uint8_t*, tavrin_context* ctx) { set_v0(ctx, ev::vi_get_next_framebuffer()); }
// Only the low byte of the argument counts as the flag: 0x01 turns it on, while 0x100 reads as
// off.
void osViBlack_tavrin(uint8_t*, tavrin_context* ctx) { ev::vi_black((a0(ctx) & 0xFF) != 0); }
void osViRepeatLine_tavrin(uint8_t*, tavrin_context* ctx) { ev::vi_repeat_line((a0(ctx) & 0xFF) != 0); }
void osViSetSpecialFeatures_tavrin(uint8_t*, tavrin_context* ctx) { ev::vi_set_special_features(a0(ctx)); }
// The scale is a float argument and so arrives in f12, not in r4.
void stub_vi_scale_8007E820_tavrin(uint8_t*, tavrin_context* ctx) { ev::vi_set_y_scale(ctx->f12.fl); }
void osViSetXScale_tavrin(uint8_t*, tavrin_context* ctx) { ev::vi_set_x_scale(ctx->f12.fl); }

// ---- audio -----------------------------------------------------------------------

void osAiSetFrequency_tavrin(uint8_t*, tavrin_context* ctx) {
    set_audio_frequency(a0(ctx));
    // Reports the requested frequency back unchanged, whatever rate the host audio ends up using.
    set_v0_unsigned(ctx, a0(ctx));
}
void osAiSetNextBuffer_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // The guest address is passed on as a signed number, so addresses from 0x80000000 up become
    // negative. The caller gets 0 in every case.
    queue_audio_buffer(rdram, static_cast<int32_t>(a0(ctx)), a1(ctx));
    set_v0(ctx, 0);
}
void osAiGetLength_tavrin(uint8_t*, tavrin_context* ctx) { set_v0_unsigned(ctx, get_remaining_audio_bytes()); }

// ---- display processor and addresses ---------------------------------------------

void osDpGetStatus_tavrin(uint8_t*, tavrin_context* ctx) { set_v0_unsigned(ctx, dp_status_word); }

void osDpSetStatus_tavrin(uint8_t*, tavrin_context* ctx) {
    const uint32_t request = a0(ctx);
    // (clear bit, set bit) -> status bit; a pair with both or neither bit leaves it.
    static constexpr uint32_t pairs[3][3] = {{0x1, 0x2, 0x1}, {0x4, 0x8, 0x2}, {0x10, 0x20, 0x4}};
    // A bit changes only when exactly one of its two request bits is present. Request 0x13 has
    // both bits of the first pair, which cancel out, and 0x10, which clears status bit 0x4.
    for (const auto& p : pairs) {
        const bool clear = request & p[0];
        const bool set = request & p[1];
        if (clear && !set) dp_status_word &= ~p[2];
        if (set && !clear) dp_status_word |= p[2];
    }
}

void osVirtualToPhysical_tavrin(uint8_t*, tavrin_context* ctx) {
    set_v0_unsigned(ctx, ev::physical_address(a0(ctx)));
}

// ---- 64-bit arithmetic -----------------------------------------------------------

void u64_mul_tavrin(uint8_t*, tavrin_context* ctx) { set_result(ctx, first_u64(ctx) * second_u64(ctx)); }
void u64_to_double_tavrin(uint8_t*, tavrin_context* ctx) { ctx->f0.d = static_cast<double>(first_u64(ctx)); }
void u64_to_float_tavrin(uint8_t*, tavrin_context* ctx) { ctx->f0.fl = u64_to_float(first_u64(ctx)); }
void u64_shift_left_tavrin(uint8_t*, tavrin_context* ctx) {
    // Only the low six bits of r7 count, which keeps the shift defined in C++: 65 shifts by 1.
    set_result(ctx, first_u64(ctx) << (ctx->r7 & 63));
}
void u64_shift_right_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result(ctx, first_u64(ctx) >> (ctx->r7 & 63));
}
void s64_to_float_tavrin(uint8_t*, tavrin_context* ctx) {
    ctx->f0.fl = static_cast<float>(static_cast<int64_t>(first_u64(ctx)));
}
void float_to_s64_tavrin(uint8_t*, tavrin_context* ctx) {
    const float value = ctx->f12.fl;
    // NaN and values outside the range give the most negative value, as the FPU's
    // invalid-conversion result, instead of undefined behaviour.
    int64_t result = std::numeric_limits<int64_t>::min();
    // The limits round to exactly 2^63 as floats, so the largest value let through is 2^63 - 2^39,
    // which fits. Infinities and NaN fail isfinite and keep the default.
    if (std::isfinite(value) && value > -9.2233720368547758e18f && value < 9.2233720368547758e18f) {
        result = static_cast<int64_t>(value);
    }
    set_result(ctx, static_cast<uint64_t>(result));
}
void u64_div_alt_tavrin(uint8_t* rdram, tavrin_context* ctx) { u64_div_tavrin(rdram, ctx); }
void s64_div_alt_tavrin(uint8_t* rdram, tavrin_context* ctx) { s64_div_tavrin(rdram, ctx); }
void u64_rem_alt_tavrin(uint8_t* rdram, tavrin_context* ctx) { u64_rem_tavrin(rdram, ctx); }

// ---- stubs -----------------------------------------------------------------------

#define RETURN_0_STUB(name) \
    void name(uint8_t*, tavrin_context* ctx) { set_v0(ctx, 0); }
#define RETURN_1_STUB(name) \
    void name(uint8_t*, tavrin_context* ctx) { set_v0(ctx, 1); }
// Writes no result, unlike the two macros above: r2 keeps its old value.
#define EMPTY_STUB(name) \
    void name(uint8_t*, tavrin_context*) {}

// The macros expand inside extern "C", so each name becomes an unmangled symbol that translated
// code can link to.
RETURN_0_STUB(stub_return_0_80061E90_tavrin)
RETURN_0_STUB(stub_return_0_80062E10_tavrin)
RETURN_0_STUB(stub_return_0_8007E120_tavrin)
RETURN_1_STUB(stub_return_1_8007FD80_tavrin)
RETURN_1_STUB(stub_return_1_80080530_tavrin)
RETURN_1_STUB(stub_return_1_80080C4C_tavrin)
RETURN_1_STUB(stub_return_1_80081070_tavrin)
RETURN_1_STUB(stub_return_1_80081360_tavrin)
RETURN_1_STUB(stub_return_1_80081520_tavrin)
RETURN_1_STUB(stub_return_1_800817C0_tavrin)
EMPTY_STUB(stub_800619E0_tavrin)
EMPTY_STUB(stub_80061A90_tavrin)
EMPTY_STUB(stub_80061B30_tavrin)
EMPTY_STUB(stub_80061B60_tavrin)
EMPTY_STUB(stub_80062D30_tavrin)
EMPTY_STUB(stub_80062E30_tavrin)
EMPTY_STUB(stub_80063A20_tavrin)
EMPTY_STUB(stub_80063A40_tavrin)
EMPTY_STUB(stub_80065090_tavrin)
EMPTY_STUB(stub_8007DF2C_tavrin)
EMPTY_STUB(stub_8007E100_tavrin)
EMPTY_STUB(stub_8007E220_tavrin)
EMPTY_STUB(stub_80087C80_tavrin)

RETURN_1_STUB(stub_return_1_tavrin)
RETURN_1_STUB(stub_return_1_b_tavrin)
RETURN_0_STUB(stub_return_0_tavrin)
RETURN_0_STUB(stub_return_0_b_tavrin)
EMPTY_STUB(stub_empty_tavrin)
EMPTY_STUB(stub_empty_b_tavrin)
EMPTY_STUB(stub_empty_c_tavrin)
EMPTY_STUB(stub_ignore_argument_tavrin)

void stub_clear_words_return_1_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    tavrin::write_u32(rdram, a1(ctx), 0);
    tavrin::write_u32(rdram, a2(ctx), 0);
    set_v0(ctx, 1);
}

void stub_wait_retrace_tavrin(uint8_t*, tavrin_context*) {
    // The count is sampled once, before the loop, so a tick right after it already ends the wait.
    // Yielding gives up only the host's time slice; the caller remains the running console thread
    // meanwhile.
    const uint64_t tick = ev::vi_tick_count();
    while (ev::vi_tick_count() == tick) std::this_thread::yield();
}

} // extern "C"
