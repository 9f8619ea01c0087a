/* Native routines that the translated game calls in place of some of its own routines.
 * Each has the translated-function shape: arguments in a0 to a3 (and f12), results in
 * v0 and v1. They run on the running console thread. */
#ifndef PELLVANE_NATIVES_H
#define PELLVANE_NATIVES_H

#include "tavrin/translated.h"

#ifdef __cplusplus
extern "C" {
#endif

void pellvane_wait_for_frame(uint8_t* rdram, tavrin_context* ctx);
void pellvane_yield(uint8_t* rdram, tavrin_context* ctx);
void pellvane_hang(uint8_t* rdram, tavrin_context* ctx);
void pellvane_busy_wait_1500ms(uint8_t* rdram, tavrin_context* ctx);
void pellvane_widen_projection(uint8_t* rdram, tavrin_context* ctx);
void pellvane_restore_projection(uint8_t* rdram, tavrin_context* ctx);
void pellvane_on_overlay_load(uint8_t* rdram, tavrin_context* ctx);
void pellvane_note_toplevel_loaded(uint8_t* rdram, tavrin_context* ctx);
void pellvane_boot_dma(uint8_t* rdram, tavrin_context* ctx);
void pellvane_rom_read_word(uint8_t* rdram, tavrin_context* ctx);
void pellvane_arts_rom_read_word(uint8_t* rdram, tavrin_context* ctx);
void pellvane_io_read_zero(uint8_t* rdram, tavrin_context* ctx);
void pellvane_float_to_u64(uint8_t* rdram, tavrin_context* ctx);
void pellvane_stub_return_0(uint8_t* rdram, tavrin_context* ctx);
void pellvane_stub_nop(uint8_t* rdram, tavrin_context* ctx);
void pellvane_stub_return_1(uint8_t* rdram, tavrin_context* ctx);
void pellvane_stub_nop_2(uint8_t* rdram, tavrin_context* ctx);

/* The game entry's on-init routine: the uncached memory view and the guard pages. */
void pellvane_on_init(uint8_t* rdram, tavrin_context* ctx);
/* Maps the uncached view of the first 8 MiB of guest memory (part of pellvane_on_init). */
void pellvane_mirror_kseg1(uint8_t* rdram);

#ifdef __cplusplus
}
#endif

#endif
