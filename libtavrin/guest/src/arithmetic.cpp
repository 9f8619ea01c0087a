/*
 * Runs 64-bit division and remainder on operands split over 32-bit register halves. Each entry
 * point joins r4:r5 and r6:r7, divides, then splits the quotient (lo) or remainder (hi) into
 * r2:r3, high half first.
 */
#include "tavrin/arithmetic.hpp"

namespace {

uint64_t pair(gpr high, gpr low) {
    // Both halves are cut to 32 bits before joining, so no higher register bit leaks in: 1 and
    // 0x80000000 give 0x180000000.
    return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
}

void set_result(tavrin_context* ctx, uint64_t value) {
    ctx->r2 = static_cast<gpr>(S32(value >> 32));
    ctx->r3 = static_cast<gpr>(S32(value));
}

} // namespace

extern "C" {

void u64_div_tavrin(uint8_t*, tavrin_context* ctx) {
    uint64_t lo, hi;
    DDIVU(pair(ctx->r4, ctx->r5), pair(ctx->r6, ctx->r7), &lo, &hi);
    set_result(ctx, lo);
}

void s64_div_tavrin(uint8_t*, tavrin_context* ctx) {
    uint64_t lo, hi;
    DDIV(static_cast<int64_t>(pair(ctx->r4, ctx->r5)), static_cast<int64_t>(pair(ctx->r6, ctx->r7)), &lo,
         &hi);
    set_result(ctx, lo);
}

void u64_rem_tavrin(uint8_t*, tavrin_context* ctx) {
    uint64_t lo, hi;
    DDIVU(pair(ctx->r4, ctx->r5), pair(ctx->r6, ctx->r7), &lo, &hi);
    set_result(ctx, hi);
}

} // extern "C"
