// The display-processor, address and 64-bit arithmetic calls, and the stubs of routines
// the game does without.
#include "vireomodern/console_calls.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "tavrin/arithmetic.hpp"
#include "tavrin/console_call.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/events.hpp"

namespace vireomodern {

namespace {
// Starts at 0x80 and resets to it. osDpSetStatus changes only bits 0x1, 0x2 and 0x4, so 0x80 stays
// set throughout.
uint32_t dp_status_word = 0x80; // console thread only

float u64_to_float(uint64_t v) {
    // Too big for a signed conversion, so the value is halved, converted and doubled. ORing the
    // lost low bit back in keeps the rounding right: 0x8000008000000001 lies just above the
    // midpoint of two floats and must round up, but a plain shift would leave an exact tie, which
    // rounds down to even.
    if (v >= (uint64_t{1} << 63)) return static_cast<float>(static_cast<int64_t>((v >> 1) | (v & 1))) * 2.0f;
    return static_cast<float>(static_cast<int64_t>(v));
}
} // namespace

uint32_t dp_status() {
    return dp_status_word;
}
void reset_dp_status() {
    dp_status_word = 0x80;
}

} // namespace vireomodern

using namespace vireomodern;
using namespace tavrin::call;
namespace ev = vireomodern::events;

extern "C" {

// ---- display processor and addresses ---------------------------------------------

void osDpGetStatus_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result_unsigned(ctx, dp_status_word);
}

void osDpSetStatus_tavrin(uint8_t*, tavrin_context* ctx) {
    const uint32_t request = a0(ctx);
    // (clear bit, set bit) -> status bit; a pair with both or neither bit leaves it.
    static constexpr uint32_t pairs[3][3] = {{0x1, 0x2, 0x1}, {0x4, 0x8, 0x2}, {0x10, 0x20, 0x4}};
    // Each pair is handled on its own, so one request can clear and set different bits: 0x9 holds
    // 0x1 (clear bit 0x1) and 0x8 (set bit 0x2), turning 0x81 into 0x82.
    for (const auto& p : pairs) {
        const bool clear = request & p[0];
        const bool set = request & p[1];
        if (clear && !set) dp_status_word &= ~p[2];
        if (set && !clear) dp_status_word |= p[2];
    }
}

void osVirtualToPhysical_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result_unsigned(ctx, ev::physical_address(a0(ctx)));
}

// ---- 64-bit arithmetic -----------------------------------------------------------

void u64_mul_tavrin(uint8_t*, tavrin_context* ctx) {
    // Keeps the low 64 bits of the product. These are the same for signed and unsigned operands,
    // so the call serves both.
    set_result64(ctx, first_u64(ctx) * second_u64(ctx));
}
void u64_to_double_tavrin(uint8_t*, tavrin_context* ctx) {
    ctx->f0.d = static_cast<double>(first_u64(ctx));
}
void u64_to_float_tavrin(uint8_t*, tavrin_context* ctx) {
    ctx->f0.fl = u64_to_float(first_u64(ctx));
}
void u64_shift_left_tavrin(uint8_t*, tavrin_context* ctx) {
    // The count is the low word of the second 64-bit argument. The mask keeps it in 0 to 63, since
    // C++ leaves larger shifts undefined; a count of 64 therefore shifts by 0.
    set_result64(ctx, first_u64(ctx) << (ctx->r7 & 63));
}
void u64_shift_right_tavrin(uint8_t*, tavrin_context* ctx) {
    set_result64(ctx, first_u64(ctx) >> (ctx->r7 & 63));
}
void s64_to_float_tavrin(uint8_t*, tavrin_context* ctx) {
    // Reads the same register pair as signed: all ones gives -1.0 here, but about 1.8e19 in
    // u64_to_float.
    ctx->f0.fl = static_cast<float>(static_cast<int64_t>(first_u64(ctx)));
}
void float_to_s64_tavrin(uint8_t*, tavrin_context* ctx) {
    const float value = ctx->f12.fl;
    // NaN and values outside the range give the most negative value, as the FPU's
    // invalid-conversion result, instead of undefined behaviour.
    int64_t result = std::numeric_limits<int64_t>::min();
    // Both limits are exactly 2^63 as floats. The upper one must be excluded because 2^63 does not
    // fit in int64_t. Excluding -2^63 costs nothing, as the default result is that very value. The
    // cast drops the fraction, so -1.5 gives -1.
    if (std::isfinite(value) && value > -9.2233720368547758e18f && value < 9.2233720368547758e18f) {
        result = static_cast<int64_t>(value);
    }
    set_result64(ctx, static_cast<uint64_t>(result));
}
void u64_div_alt_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // A second entry point for the same routine; arguments and result stay in ctx, so nothing
    // needs converting.
    u64_div_tavrin(rdram, ctx);
}
void s64_div_alt_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    s64_div_tavrin(rdram, ctx);
}
void u64_rem_alt_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    u64_rem_tavrin(rdram, ctx);
}

// ---- stubs -----------------------------------------------------------------------

#define RETURN_0_STUB(name)                                                                                  \
    void name(uint8_t*, tavrin_context* ctx) {                                                               \
        set_result(ctx, 0);                                                                                  \
    }
#define RETURN_1_STUB(name)                                                                                  \
    void name(uint8_t*, tavrin_context* ctx) {                                                               \
        set_result(ctx, 1);                                                                                  \
    }
// Leaves ctx untouched, so r2 still holds whatever it held before the call.
#define EMPTY_STUB(name)                                                                                     \
    void name(uint8_t*, tavrin_context*) {}

RETURN_1_STUB(stub_return_1_tavrin)
RETURN_1_STUB(stub_return_1_b_tavrin)
RETURN_0_STUB(stub_return_0_tavrin)
RETURN_0_STUB(stub_return_0_b_tavrin)
EMPTY_STUB(stub_empty_tavrin)
EMPTY_STUB(stub_empty_b_tavrin)
EMPTY_STUB(stub_empty_c_tavrin)
EMPTY_STUB(stub_ignore_argument_tavrin)

void stub_clear_words_return_1_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // The second and third arguments are guest addresses of the words to clear; the first is
    // ignored.
    tavrin::write_u32(rdram, a1(ctx), 0);
    tavrin::write_u32(rdram, a2(ctx), 0);
    set_result(ctx, 1);
}

void stub_wait_retrace_tavrin(uint8_t*, tavrin_context*) {
    // Waits for the count to change, not for a given value, so the wait lasts at most until the
    // next tick. There is no timeout: another host thread has to advance the count.
    const uint64_t tick = ev::vi_tick_count();
    while (ev::vi_tick_count() == tick)
        std::this_thread::yield();
}

} // extern "C"
