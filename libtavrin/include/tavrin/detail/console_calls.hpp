#pragma once
// The bodies of the cartridge and flash replacements of console-library routines,
// written over any context record that has the general registers r2..r31. The
// replacements themselves (osPiStartDma_tavrin and the rest) instantiate these with
// the translated-code context; tests instantiate them with a stand-in record.
#include <cstdint>

#include "tavrin/console_call.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/pi.hpp"
#include "tavrin/saves.hpp"

namespace tavrin::detail {

// Ends the program: a flash routine was called for a game without flash saves.
[[noreturn]] void flash_not_allowed(const char* replacement_name);

using call::a0;
using call::a1;
using call::a2;
using call::a3;
using call::arg4;
using call::arg5;
using call::arg6;
using call::set_result;

// ---- cartridge ---------------------------------------------------------------------

template <class Ctx> void cart_rom_init(uint8_t* rdram, Ctx* ctx) {
    set_result(ctx, write_cart_handle(rdram));
}
template <class Ctx> void drive_rom_init(uint8_t* rdram, Ctx* ctx) {
    set_result(ctx, write_drive_handle(rdram));
}

// osPiStartDma(OSIoMesg*, pri, direction, devAddr, dramAddr, size, queue): the
// cartridge address always lands in the ROM region.
template <class Ctx> void pi_start_dma(uint8_t* rdram, Ctx* ctx) {
    const uint32_t direction = a2(ctx);
    const uint32_t cart = a3(ctx);
    const uint32_t ram = arg4(rdram, ctx);
    const uint32_t size = arg5(rdram, ctx);
    const uint32_t queue = arg6(rdram, ctx);
    do_dma(rdram, queue, ram, (cart & 0x0FFFFFFFu) | 0x10000000u, size, direction);
    set_result(ctx, 0);
}

// osEPiStartDma(handle, OSIoMesg*, direction).
template <class Ctx> void epi_start_dma(uint8_t* rdram, Ctx* ctx) {
    const uint32_t handle = a0(ctx);
    const uint32_t mb = a1(ctx);
    const uint32_t direction = a2(ctx);
    const uint32_t base = read_u32(rdram, handle + 0xC);
    const uint32_t queue = read_u32(rdram, mb + 0x4);
    const uint32_t dram = read_u32(rdram, mb + 0x8);
    const uint32_t dev = read_u32(rdram, mb + 0xC);
    const uint32_t size = read_u32(rdram, mb + 0x10);
    do_dma(rdram, queue, dram, (dev | base) & 0x1FFFFFFFu, size, direction);
    set_result(ctx, 0);
}

// osEPiReadIo(handle, devAddr, u32* data).
template <class Ctx> void epi_read_io(uint8_t* rdram, Ctx* ctx) {
    pi_read_io(rdram, a0(ctx), a1(ctx), a2(ctx));
    set_result(ctx, 0);
}

// ---- flash -------------------------------------------------------------------------

inline void require_flash(const char* name) {
    if (!flashram_allowed()) flash_not_allowed(name);
}

template <class Ctx> void flash_init(uint8_t*, Ctx* ctx) {
    require_flash("osFlashInit_tavrin");
    set_result(ctx, flash_handle_address);
}
template <class Ctx> void flash_read_status(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashReadStatus_tavrin");
    write_u8(rdram, a0(ctx), 0);
}
template <class Ctx> void flash_read_id(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashReadId_tavrin");
    write_u32(rdram, a0(ctx), flash_id_high);
    write_u32(rdram, a1(ctx), flash_id_low);
}
template <class Ctx> void flash_clear_status(uint8_t*, Ctx*) {
    require_flash("osFlashClearStatus_tavrin");
}
template <class Ctx> void flash_all_erase_call(uint8_t*, Ctx* ctx, const char* name) {
    require_flash(name);
    flash_all_erase();
    set_result(ctx, 0);
}
template <class Ctx> void flash_sector_erase_call(uint8_t*, Ctx* ctx, const char* name) {
    require_flash(name);
    set_result(ctx, static_cast<uint32_t>(flash_sector_erase(a0(ctx))));
}
template <class Ctx> void flash_check_erase_end(uint8_t*, Ctx* ctx) {
    require_flash("osFlashCheckEraseEnd_tavrin");
    set_result(ctx, 0);
}
// osFlashWriteBuffer(OSIoMesg*, pri, void* dramAddr, OSMesgQueue*).
template <class Ctx> void flash_write_buffer_call(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashWriteBuffer_tavrin");
    flash_write_buffer(rdram, a2(ctx), a3(ctx));
    set_result(ctx, 0);
}
// osFlashWriteArray(page).
template <class Ctx> void flash_write_array_call(uint8_t*, Ctx* ctx) {
    require_flash("osFlashWriteArray_tavrin");
    set_result(ctx, static_cast<uint32_t>(flash_write_array(a0(ctx))));
}
// osFlashReadArray(OSIoMesg*, pri, page, void* dramAddr, pageCount, OSMesgQueue*).
template <class Ctx> void flash_read_array_call(uint8_t* rdram, Ctx* ctx) {
    require_flash("osFlashReadArray_tavrin");
    const uint32_t count = arg4(rdram, ctx);
    const uint32_t queue = arg5(rdram, ctx);
    set_result(ctx, static_cast<uint32_t>(flash_read_array(rdram, a2(ctx), a3(ctx), count, queue)));
}
template <class Ctx> void flash_change(uint8_t*, Ctx*) {
    require_flash("osFlashChange_tavrin");
}

} // namespace tavrin::detail
