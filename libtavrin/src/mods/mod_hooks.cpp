// Hooks on game functions: the hook slot table, the per-thread chain of hooked contexts and
// the return getters.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tavrin/diagnostics.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/overlays.hpp"

namespace tavrin::mods {

namespace {

std::vector<HookSlot> hook_slots;

const tavrin_context zero_context{};

// The hooks running on this thread, innermost first: each call of run_hook that has
// callbacks links a record of the hooked registers on its own stack frame and unlinks it
// when its callbacks are done. No record: outside any hook, where the getters read zeros.
struct HookFrame {
    const tavrin_context* hooked;
    const HookFrame* outer;
};
thread_local const HookFrame* innermost_frame = nullptr;

const tavrin_context& innermost() {
    const HookFrame* frame = innermost_frame;
    return frame != nullptr ? *frame->hooked : zero_context;
}

// A copy of the hooked code's registers, made before every callback (a hook runs at every
// call of its function, so this is the cost of a hook). The general registers were written
// last by the hooked code, in 8-byte stores that may still be on their way to the cache: they
// are read 8 bytes at a time, which those stores can hand over directly (a wider load over
// a pending narrower store waits for it). The rest goes in 16-byte blocks.
void copy_context(tavrin_context& to, const tavrin_context& from) {
    static_assert(sizeof(tavrin_context) % 16 == 0 && offsetof(tavrin_context, f0) % 16 == 0);
    auto* out = reinterpret_cast<unsigned char*>(&to);
    const auto* in = reinterpret_cast<const unsigned char*>(&from);
    // Fresh base addresses each time, so the compiler does not compute every block's address
    // once outside the loop over callbacks and keep them all on the stack.
    asm("" : "+r"(in), "+r"(out));
#if defined(__SSE2__)
    constexpr size_t gprs_end = offsetof(tavrin_context, f0);
#pragma GCC unroll 16
    for (size_t i = 0; i < gprs_end; i += 16) {
        __m128d pair = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
        pair = _mm_loadh_pd(pair, reinterpret_cast<const double*>(in + i + 8));
        _mm_storeu_pd(reinterpret_cast<double*>(out + i), pair);
    }
#pragma GCC unroll 18
    for (size_t i = gprs_end; i < sizeof(tavrin_context); i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
#else
    std::memcpy(out, in, sizeof(tavrin_context));
#endif
    // The odd single-precision registers are reached through a pointer into the record.
    const auto base = reinterpret_cast<uintptr_t>(&from);
    const auto odd = reinterpret_cast<uintptr_t>(from.f_odd);
    if (odd - base < sizeof(tavrin_context))
        to.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(&to) + (odd - base));
}

gpr sign_extend32(gpr value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

} // namespace

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void hook_slot_out_of_bounds(size_t hook_slot) {
    std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n", hook_slot,
                hook_slots.size());
    std::fflush(stdout);
    diagnostics::message("Encountered an error with loaded mods: hook slot out of bounds");
    diagnostics::quick_exit(__FILE__, __LINE__, "run_hook", 1);
}

// Each callback runs on a copy of the hooked code's registers, so the hooked context itself
// never changes; the return getters read it. Apart from run_hook, so that a slot without
// callbacks returns without setting up this frame.
[[gnu::noinline]] void run_callbacks(uint8_t* rdram, tavrin_context* ctx,
                                     const std::vector<CallbackEntry>& callbacks) {
    const HookFrame frame{ctx, innermost_frame};
    innermost_frame = &frame;
    tavrin_context scratch;
    for (const CallbackEntry& entry : callbacks) {
        copy_context(scratch, *ctx);
        entry.function(rdram, &scratch);
    }
    innermost_frame = frame.outer;
}

} // namespace

void run_hook(uint8_t* rdram, tavrin_context* ctx, size_t hook_slot) {
    if (hook_slot >= hook_slots.size()) [[unlikely]] {
        hook_slot_out_of_bounds(hook_slot);
    }
    const std::vector<CallbackEntry>& callbacks = hook_slots[hook_slot].callbacks;
    if (callbacks.empty()) return;
    run_callbacks(rdram, ctx, callbacks);
}

void set_hook_slot_count(size_t count) {
    hook_slots.resize(count);
}

size_t get_hook_slot_count() {
    return hook_slots.size();
}

void register_hook_callback(size_t hook_slot, size_t mod_index, tavrin_func_t* function) {
    hook_slots.at(hook_slot).callbacks.push_back({mod_index, function});
}

void set_hook_slot_flag(size_t hook_slot, int32_t at_return) {
    hook_slots.at(hook_slot).at_return = at_return;
}

void sort_hook_callbacks(const ModContext& context) {
    for (HookSlot& slot : hook_slots) {
        const bool descending = slot.at_return != 0;
        std::stable_sort(slot.callbacks.begin(), slot.callbacks.end(),
                         [&](const CallbackEntry& a, const CallbackEntry& b) {
                             const size_t pa = context.get_mod_order_position(a.mod_index);
                             const size_t pb = context.get_mod_order_position(b.mod_index);
                             return descending ? pb < pa : pa < pb;
                         });
    }
}

void reset_hooks() {
    hook_slots.clear();
}

void tavrinhook_get_return_s32(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = sign_extend32(innermost().r2);
}
void tavrinhook_get_return_u32(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = sign_extend32(innermost().r2);
}
void tavrinhook_get_return_ptr(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = sign_extend32(innermost().r2);
}
void tavrinhook_get_return_s16(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int16_t>(innermost().r2)));
}
void tavrinhook_get_return_u16(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<uint16_t>(innermost().r2);
}
void tavrinhook_get_return_s8(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int8_t>(innermost().r2)));
}
void tavrinhook_get_return_u8(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<uint8_t>(innermost().r2);
}
void tavrinhook_get_return_s64(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = sign_extend32(innermost().r2);
    ctx->r3 = sign_extend32(innermost().r3);
}
void tavrinhook_get_return_u64(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = sign_extend32(innermost().r2);
    ctx->r3 = sign_extend32(innermost().r3);
}
void tavrinhook_get_return_float(uint8_t*, tavrin_context* ctx) {
    ctx->f0.u32l = innermost().f0.u32l;
}
void tavrinhook_get_return_double(uint8_t*, tavrin_context* ctx) {
    ctx->f0.u64 = innermost().f0.u64;
    ctx->f1.u64 = innermost().f1.u64;
}

void register_hook_return_exports() {
    register_base_export("tavrinhook_get_return_s32", &tavrinhook_get_return_s32);
    register_base_export("tavrinhook_get_return_u32", &tavrinhook_get_return_u32);
    register_base_export("tavrinhook_get_return_ptr", &tavrinhook_get_return_ptr);
    register_base_export("tavrinhook_get_return_s16", &tavrinhook_get_return_s16);
    register_base_export("tavrinhook_get_return_u16", &tavrinhook_get_return_u16);
    register_base_export("tavrinhook_get_return_s8", &tavrinhook_get_return_s8);
    register_base_export("tavrinhook_get_return_u8", &tavrinhook_get_return_u8);
    register_base_export("tavrinhook_get_return_s64", &tavrinhook_get_return_s64);
    register_base_export("tavrinhook_get_return_u64", &tavrinhook_get_return_u64);
    register_base_export("tavrinhook_get_return_float", &tavrinhook_get_return_float);
    register_base_export("tavrinhook_get_return_double", &tavrinhook_get_return_double);
}

} // namespace tavrin::mods
