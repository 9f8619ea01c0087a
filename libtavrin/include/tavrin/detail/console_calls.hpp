#pragma once
// The bodies of the cartridge and flash replacements of console-library routines,
// written over any context record that has the general registers r2..r31. The
// replacements themselves (osPiStartDma_tavrin and the rest) instantiate these with
// the translated-code context; tests instantiate them with a stand-in record.
#include <cstdint>

#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/pi.hpp"
#include "tavrin/saves.hpp"

namespace tavrin::detail {

// Ends the program: a flash routine was called for a game without flash saves.
[[noreturn]] void flash_not_allowed(const char* replacement_name);

template <class Ctx> inline void set_v0(Ctx* ctx, uint32_t value) {
    using reg_t = decltype(ctx->r2);
    ctx->r2 = static_cast<reg_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}
// The fifth and later 32-bit arguments, on the guest stack at sp + 0x10 and up.
template <class Ctx> inline uint32_t stack_arg(const uint8_t* rdram, const Ctx* ctx, uint32_t offset) {
    return read_u32(rdram, static_cast<uint32_t>(ctx->r29) + offset);
}

// ---- cartridge ---------------------------------------------------------------------

template <class Ctx> void cart_rom_init(uint8_t* rdram, Ctx* ctx) { set_v0(ctx, write_cart_handle(rdram)); }
template <class Ctx> void drive_rom_init(uint8_t* rdram, Ctx* ctx) { set_v0(ctx, write_drive_handle(rdram)); }

// osPiStartDma(OSIoMesg*, pri, direction, devAddr, dramAddr, size, queue): the
// cartridge address always lands in the ROM region.
template <class Ctx> void pi_start_dma(uint8_t* rdram, Ctx* ctx) {
    const uint32_t direction = static_cast<uint32_t>(ctx->r6);
    const uint32_t cart = static_cast<uint32_t>(ctx->r7);
    const uint32_t ram = stack_arg(rdram, ctx, 0x10);
    const uint32_t size = stack_arg(rdram, ctx, 0x14);
    const uint32_t queue = stack_arg(rdram, ctx, 0x18);
    do_dma(rdram, queue, ram, (cart & 0x0FFFFFFFu) | 0x10000000u, size, direction);
    set_v0(ctx, 0);
}

// osEPiStartDma(handle, OSIoMesg*, direction).
template <class Ctx> void epi_start_dma(uint8_t* rdram, Ctx* ctx) {
    const uint32_t handle = static_cast<uint32_t>(ctx->r4);
    const uint32_t mb = static_cast<uint32_t>(ctx->r5);
    const uint32_t direction = static_cast<uint32_t>(ctx->r6);
    const uint32_t base = read_u32(rdram, handle + 0xC);
    const uint32_t queue = read_u32(rdram, mb + 0x4);
    const uint32_t dram = read_u32(rdram, mb + 0x8);
    const uint32_t dev = read_u32(rdram, mb + 0xC);
    const uint32_t size = read_u32(rdram, mb + 0x10);
    do_dma(rdram, queue, dram, (dev | base) & 0x1FFFFFFFu, size, direction);
    set_v0(ctx, 0);
}

// osEPiReadIo(handle, devAddr, u32* data).
template <class Ctx> void epi_read_io(uint8_t* rdram, Ctx* ctx) {
    pi_read_io(rdram, static_cast<uint32_t>(ctx->r4), static_cast<uint32_t>(ctx->r5),
               static_cast<uint32_t>(ctx->r6));
    set_v0(ctx, 0);
}

// ---- flash -------------------------------------------------------------------------

inline void require_flash(const char* name) {
    if (!flashram_allowed()) flash_not_allowed(name);
}

template <class Ctx> void flash_init(uint8_t*, Ctx* ctx) {
    require_flash("osFlashInit_tavrin");
    set_v0(ctx, flash_handle_address);
}
template <class Ctx> void flash_read_status(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashReadStatus_tavrin");
    write_u8(rdram, static_cast<uint32_t>(ctx->r4), 0);
}
template <class Ctx> void flash_read_id(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashReadId_tavrin");
    write_u32(rdram, static_cast<uint32_t>(ctx->r4), flash_id_high);
    write_u32(rdram, static_cast<uint32_t>(ctx->r5), flash_id_low);
}
template <class Ctx> void flash_clear_status(uint8_t*, Ctx*) { require_flash("osFlashClearStatus_tavrin"); }
template <class Ctx> void flash_all_erase_call(uint8_t*, Ctx* ctx, const char* name) {
    require_flash(name);
    flash_all_erase();
    set_v0(ctx, 0);
}
template <class Ctx> void flash_sector_erase_call(uint8_t*, Ctx* ctx, const char* name) {
    require_flash(name);
    set_v0(ctx, static_cast<uint32_t>(flash_sector_erase(static_cast<uint32_t>(ctx->r4))));
}
template <class Ctx> void flash_check_erase_end(uint8_t*, Ctx* ctx) {
    require_flash("osFlashCheckEraseEnd_tavrin");
    set_v0(ctx, 0);
}
// osFlashWriteBuffer(OSIoMesg*, pri, void* dramAddr, OSMesgQueue*).
template <class Ctx> void flash_write_buffer_call(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashWriteBuffer_tavrin");
    flash_write_buffer(rdram, static_cast<uint32_t>(ctx->r6), static_cast<uint32_t>(ctx->r7));
    set_v0(ctx, 0);
}
// osFlashWriteArray(page).
template <class Ctx> void flash_write_array_call(uint8_t*, Ctx* ctx) {
    require_flash("osFlashWriteArray_tavrin");
    set_v0(ctx, static_cast<uint32_t>(flash_write_array(static_cast<uint32_t>(ctx->r4))));
}
// osFlashReadArray(OSIoMesg*, pri, page, void* dramAddr, pageCount, OSMesgQueue*).
template <class Ctx> void flash_read_array_call(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashReadArray_tavrin");
    const uint32_t count = stack_arg(rdram, ctx, 0x10);
    const uint32_t queue = stack_arg(rdram, ctx, 0x14);
    set_v0(ctx, static_cast<uint32_t>(flash_read_array(rdram, static_cast<uint32_t>(ctx->r6),
                                                       static_cast<uint32_t>(ctx->r7), count, queue)));
}
template <class Ctx> void flash_change(uint8_t*, Ctx*) { require_flash("osFlashChange_tavrin"); }

} // namespace tavrin::detail
