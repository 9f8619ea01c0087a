#pragma once
// The calling convention of console calls, as the translated code hands them over: the
// first four 32-bit arguments in a0..a3 (r4..r7), the fifth and later on the guest stack
// from sp + 0x10, 64-bit values in register pairs (high word first), results in v0
// (and v1 for the low word of a 64-bit result), floats in f12 and f0. Every replacement
// of a console routine reads its arguments and writes its result through these helpers.
//
// The helpers are templates over the context record so that tests can run the bodies of
// replacements over a stand-in record that has the general registers r2..r31.
#include <cstdint>

#include "tavrin/guest_memory.hpp"

namespace tavrin::call {

// Register arguments a0..a3, as 32-bit values.
template <class Ctx> inline uint32_t a0(const Ctx* ctx) {
    return static_cast<uint32_t>(ctx->r4);
}
template <class Ctx> inline uint32_t a1(const Ctx* ctx) {
    return static_cast<uint32_t>(ctx->r5);
}
template <class Ctx> inline uint32_t a2(const Ctx* ctx) {
    return static_cast<uint32_t>(ctx->r6);
}
template <class Ctx> inline uint32_t a3(const Ctx* ctx) {
    return static_cast<uint32_t>(ctx->r7);
}

// The n-th 32-bit argument counted from 0, for n >= 4: the word at sp + 4 * n (the
// caller leaves the first 16 bytes of its argument area for a0..a3).
template <int N, class Ctx> inline uint32_t stack_arg(const uint8_t* rdram, const Ctx* ctx) {
    static_assert(N >= 4, "the first four arguments are in registers");
    return read_u32(rdram, static_cast<uint32_t>(ctx->r29) + 4u * N);
}
// The fifth to eighth arguments by name (sp + 0x10, 0x14, 0x18, 0x1C).
template <class Ctx> inline uint32_t arg4(const uint8_t* rdram, const Ctx* ctx) {
    return stack_arg<4>(rdram, ctx);
}
template <class Ctx> inline uint32_t arg5(const uint8_t* rdram, const Ctx* ctx) {
    return stack_arg<5>(rdram, ctx);
}
template <class Ctx> inline uint32_t arg6(const uint8_t* rdram, const Ctx* ctx) {
    return stack_arg<6>(rdram, ctx);
}
template <class Ctx> inline uint32_t arg7(const uint8_t* rdram, const Ctx* ctx) {
    return stack_arg<7>(rdram, ctx);
}

// A 64-bit value from a register pair: high word first.
inline uint64_t pair(uint64_t high, uint64_t low) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
}
// The first and second 64-bit arguments (a0:a1 and a2:a3).
template <class Ctx> inline uint64_t first_u64(const Ctx* ctx) {
    return pair(ctx->r4, ctx->r5);
}
template <class Ctx> inline uint64_t second_u64(const Ctx* ctx) {
    return pair(ctx->r6, ctx->r7);
}

// A 32-bit value as the registers hold it: sign-extended to 64 bits.
inline uint64_t sign_extend(uint32_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// The 32-bit result in v0, sign-extended as the console's registers keep it.
template <class Ctx> inline void set_result(Ctx* ctx, uint32_t value) {
    using reg_t = decltype(ctx->r2);
    ctx->r2 = static_cast<reg_t>(sign_extend(value));
}
// The 32-bit result in v0, zero-extended (the routines whose results are counts or
// addresses the game treats as unsigned).
template <class Ctx> inline void set_result_unsigned(Ctx* ctx, uint32_t value) {
    ctx->r2 = value;
}
// A 64-bit result in v0:v1 (high word in v0), each half sign-extended.
template <class Ctx> inline void set_result64(Ctx* ctx, uint64_t value) {
    using reg_t = decltype(ctx->r2);
    ctx->r2 = static_cast<reg_t>(sign_extend(static_cast<uint32_t>(value >> 32)));
    ctx->r3 = static_cast<reg_t>(sign_extend(static_cast<uint32_t>(value)));
}

} // namespace tavrin::call
