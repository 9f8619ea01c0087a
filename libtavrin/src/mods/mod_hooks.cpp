// Hooks on game functions: the hook slot table, the per-thread stack of saved contexts and
// the return getters.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tavrin/diagnostics.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/overlays.hpp"

namespace tavrin::mods {

namespace {

std::vector<HookSlot> hook_slots;

const tavrin_context zero_context{};

// The hooked contexts of the hooks running on this thread, innermost last, above the
// record of zeros. Room for a few nested hooks is reserved on first use, so calls within
// that depth never allocate.
std::vector<const tavrin_context*>& hook_context_stack() {
    thread_local std::vector<const tavrin_context*> stack = [] {
        std::vector<const tavrin_context*> records;
        records.reserve(8);
        records.push_back(&zero_context);
        return records;
    }();
    return stack;
}

const tavrin_context& innermost() {
    return *hook_context_stack().back();
}

// A copy of the hooked code's registers, in 32-byte pieces that the compiler keeps in
// vector registers (a hook runs at every call of its function).
void copy_context(tavrin_context& to, const tavrin_context& from) {
    static_assert(sizeof(tavrin_context) % 32 == 0);
    auto* out = reinterpret_cast<unsigned char*>(&to);
    const auto* in = reinterpret_cast<const unsigned char*>(&from);
#pragma GCC unroll 17
    for (size_t i = 0; i < sizeof(tavrin_context); i += 32)
        std::memcpy(out + i, in + i, 32);
    // The odd single-precision registers are reached through a pointer into the record.
    const auto base = reinterpret_cast<uintptr_t>(&from);
    const auto odd = reinterpret_cast<uintptr_t>(from.f_odd);
    if (odd >= base && odd < base + sizeof(tavrin_context))
        to.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(&to) + (odd - base));
}

gpr sign_extend32(gpr value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

} // namespace

void run_hook(uint8_t* rdram, tavrin_context* ctx, size_t hook_slot) {
    if (hook_slot >= hook_slots.size()) {
        std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n", hook_slot,
                    hook_slots.size());
        std::fflush(stdout);
        diagnostics::message("Encountered an error with loaded mods: hook slot out of bounds");
        diagnostics::quick_exit(__FILE__, __LINE__, "run_hook", 1);
    }
    const std::vector<CallbackEntry>& callbacks = hook_slots[hook_slot].callbacks;
    if (callbacks.empty()) return;
    // Each callback runs on a copy of the hooked code's registers, so the hooked context
    // itself never changes; the return getters read it.
    std::vector<const tavrin_context*>& stack = hook_context_stack();
    stack.push_back(ctx);
    tavrin_context scratch;
    for (const CallbackEntry& entry : callbacks) {
        copy_context(scratch, *ctx);
        entry.function(rdram, &scratch);
    }
    stack.pop_back();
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
