/* A small translated module in the exact shape the C generator writes, for tests of the
 * runtime's side of the contract (function lookup, overlays, traps, guest memory).
 *
 * Resident section "main" at 0x80100000 (ROM 0x1000) and two overlays that share
 * 0x80200000: "ovl_a" (ROM 0x2000) and "ovl_b" (ROM 0x2040). Each function's MIPS
 * code is in the comments of its text; the data they use is laid out by
 * fixture_game_setup_data.
 */
#ifndef TAVRIN_FIXTURE_GAME_H
#define TAVRIN_FIXTURE_GAME_H

#include "tavrin/translated.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registered with tavrin::register_overlays; the table is writable (it gets sorted). */
extern SectionTableData fixture_game_sections;
extern OverlaysByIndex fixture_game_overlays;

#define FIXTURE_ROM_MAIN 0x1000u
#define FIXTURE_VRAM_MAIN 0x80100000u
#define FIXTURE_SIZE_MAIN 0x180u
#define FIXTURE_ROM_OVL_A 0x2000u
#define FIXTURE_SIZE_OVL_A 0x20u
#define FIXTURE_ROM_OVL_B 0x2040u
#define FIXTURE_SIZE_OVL_B 0x30u
#define FIXTURE_VRAM_OVERLAY 0x80200000u

/* Console addresses of the fixture's functions. */
#define FIXTURE_ADD_OP 0x80100000u         /* v0 = a0 + a1 */
#define FIXTURE_MUL_OP 0x80100008u         /* v0 = a0 * a1 (mult) */
#define FIXTURE_DIVIDE 0x80100018u         /* v0 = a0 / a1; a1 == 0 breaks at 0x8010001C */
#define FIXTURE_CLASSIFY 0x8010002Cu       /* jump table of 4 entries at 0x80100300, unchecked index */
#define FIXTURE_LOAD_UNALIGNED 0x80100070u /* v0 = big-endian word at any address a0 (lwl/lwr) */
#define FIXTURE_APPLY 0x80100084u          /* tail call through the pointer table at 0x80100310 */
#define FIXTURE_SCALE 0x801000A4u          /* f0 = (float)a0 * (a1 as float bits) + 0.5f */
#define FIXTURE_TO_INT 0x801000C4u         /* v0 = trunc.w.s f12 */
#define FIXTURE_TWICE_PLUS 0x801000D4u     /* v0 = add_op(a0, a1) * 2 + add_op(a1, 1) */
#define FIXTURE_SUM_BYTES 0x80100120u      /* v0 = sum of a1 bytes at a0 (lbu loop) */
#define FIXTURE_NATIVE_MAGIC 0x80100150u   /* a runtime replacement: v0 = 0x5EED */
#define FIXTURE_CALL_OVERLAY 0x80100158u   /* v0 = (function at 0x80200000)() + 1 */
#define FIXTURE_OVL_ENTRY 0x80200000u      /* ovl_a: v0 = 0xA1; ovl_b: v0 = 0xB1 */
#define FIXTURE_OVL_A_SECOND 0x80200010u   /* ovl_a: v0 = a0 + 0xA2 */
#define FIXTURE_OVL_B_SECOND 0x80200020u   /* ovl_b: v0 = a0 - 0xB2 */

#define FIXTURE_JUMP_TABLE 0x80100300u
#define FIXTURE_APPLY_TABLE 0x80100310u
#define FIXTURE_HALF_CONSTANT 0x80100320u

/* Writes the module's data (the pointer table and the float constant) to guest memory.
 * The jump table itself is never read: its cases are compiled into the switch. */
void fixture_game_setup_data(uint8_t* rdram);

/* The runtime replacement in the resident section's function array. */
void fixture_native_magic(uint8_t* rdram, tavrin_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
