// Loading a module written by vxa_translate into guest memory and calling its functions
// as translated code does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/translated.h"

// The image description that vxa_translate writes after the functions.
extern "C" {
typedef struct vxa_image_section {
    uint32_t vram;
    uint32_t size;
    uint32_t bss_size;
    const uint8_t* bytes;
} vxa_image_section;
}

namespace vxa_kernels {

// Copies the sections into guest memory (bss zeroed) and makes every function of the
// section table reachable through LOOKUP_FUNC.
inline void load_module(uint8_t* rdram, const vxa_image_section* sections, size_t count,
                        const SectionTableData& table) {
    for (size_t i = 0; i < count; i++) {
        const vxa_image_section& s = sections[i];
        if (s.size != 0) {
            tavrin::copy_to_guest(rdram, s.vram, {s.bytes, s.size});
        }
        tavrin::fill_guest(rdram, s.vram + s.size, 0, s.bss_size);
    }
    for (size_t i = 0; i < table.section_count; i++) {
        const SectionTableEntry& s = table.sections[i];
        for (size_t k = 0; k < s.function_count; k++) {
            if (s.functions[k].function != nullptr) {
                tavrin::add_loaded_function(s.vram + s.functions[k].offset, s.functions[k].function);
            }
        }
    }
}

inline constexpr uint32_t stack_top = 0x80800000u;

// Calls a translated function with 32-bit arguments in a0.. on a fresh context; returns v0.
inline uint32_t call(uint8_t* rdram, tavrin_func_t* function, std::initializer_list<uint32_t> args) {
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.r29 = tavrin::guest_vram_register(stack_top - 0x80000000u - 0x20);
    gpr* reg = &ctx.r4;
    for (uint32_t a : args) {
        *reg++ = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a)));
    }
    function(rdram, &ctx);
    return static_cast<uint32_t>(ctx.r2);
}

} // namespace vxa_kernels
