#pragma once
// Events and hooks while the game runs: the process-wide tables of event slots and hook
// slots, the two entry points translated code calls (`tavrin_trigger_event`, declared in
// tavrin/translated.h, and `run_hook`), the per-thread stack of saved register contexts
// behind the hook return getters, and the loader's table operations.
//
// The tables are filled by the thread that loads mods before any translated code runs and
// only read afterwards, without locks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrin/translated.h"

namespace tavrin::mods {

class ModContext;

struct CallbackEntry {
    size_t mod_index = 0; // orders the callbacks (the mod's load-order position)
    tavrin_func_t* function = nullptr;
};

struct HookSlot {
    std::vector<CallbackEntry> callbacks;
    int32_t at_return = 0; // nonzero: runs at the returns of the function
};

// Calls every callback of the hook slot, each starting from the registers of the hooked
// code (each on a copy of them: the hooked context never changes). A slot past the table
// ends the program.
void run_hook(uint8_t* rdram, tavrin_context* ctx, size_t hook_slot);

void set_event_count(size_t count);
size_t get_event_count();
void register_event_callback(size_t event_index, size_t mod_index, tavrin_func_t* function);
// Ascending load-order position (a stable sort: one mod's callbacks keep their order).
void sort_event_callbacks(const ModContext& context);
void reset_events();

void set_hook_slot_count(size_t count);
size_t get_hook_slot_count();
void register_hook_callback(size_t hook_slot, size_t mod_index, tavrin_func_t* function);
void set_hook_slot_flag(size_t hook_slot, int32_t at_return);
// Entry slots by ascending load-order position, return slots by descending position, so
// return hooks nest inside entry hooks.
void sort_hook_callbacks(const ModContext& context);
void reset_hooks();

// The hook return getters ("tavrinhook_get_return_s32" …): each reads the registers saved
// by the innermost hook running on the calling thread (zero outside any hook).
void tavrinhook_get_return_s32(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_u32(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_ptr(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_s16(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_u16(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_s8(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_u8(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_s64(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_u64(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_float(uint8_t* rdram, tavrin_context* ctx);
void tavrinhook_get_return_double(uint8_t* rdram, tavrin_context* ctx);

// Registers the eleven getters as base exports, in the order above.
void register_hook_return_exports();

} // namespace tavrin::mods
