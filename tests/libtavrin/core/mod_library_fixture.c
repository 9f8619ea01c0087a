/* A native mod library in the shape the C generator writes for mods: the runtime's
 * services are pointer variables that the loader fills, and relocated immediates read
 * the library's own section table and the game's. */
#define TAVRIN_MOD_LIBRARY
#include "tavrin/translated.h"

TAVRIN_DEFINE_MOD_LIBRARY_SYMBOLS(2, 0, 0);

/* v0 = function at a0 called with a1, then v1 = address of section 1 + 0x9010,
 * a2 = address of game section 1 + 0x40. */
TAVRIN_MOD_EXPORT TAVRIN_FUNC void mod_func_0(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x00000000: addiu $sp, $sp, -0x18
    ctx->r29 = ADD32(ctx->r29, -0X18);
    // 0x00000004: sw $ra, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r31;
    // 0x00000008: or $t9, $a0, $zero
    ctx->r25 = ctx->r4 | 0;
    // 0x0000000C: jalr $t9
    // 0x00000010: or $a0, $a1, $zero
    ctx->r4 = ctx->r5 | 0;
    LOOKUP_FUNC(ctx->r25)(rdram, ctx);
    goto after_0;
    // 0x00000010: or $a0, $a1, $zero
    ctx->r4 = ctx->r5 | 0;
after_0:
    // 0x00000014: lui $v1, %hi(section 1 + 0x9010)
    ctx->r3 = S32(RELOC_HI16(1, 0X9010) << 16);
    // 0x00000018: addiu $v1, $v1, %lo(section 1 + 0x9010)
    ctx->r3 = ADD32(ctx->r3, (int16_t)RELOC_LO16(1, 0X9010));
    // 0x0000001C: lui $a2, %hi(game section 1 + 0x40)
    ctx->r6 = S32(REF_RELOC_HI16(1, 0X40) << 16);
    // 0x00000020: lw $ra, 0x14($sp)
    ctx->r31 = MEM_W(ctx->r29, 0X14);
    // 0x00000024: addiu $a2, $a2, %lo(game section 1 + 0x40)
    ctx->r6 = ADD32(ctx->r6, (int16_t)REF_RELOC_LO16(1, 0X40));
    // 0x00000028: jr $ra
    // 0x0000002C: addiu $sp, $sp, 0x18
    ctx->r29 = ADD32(ctx->r29, 0X18);
    return;
    // 0x0000002C: addiu $sp, $sp, 0x18
    ctx->r29 = ADD32(ctx->r29, 0X18);
    ;
}

/* v0 = FPU control register after writing a0 to it. */
TAVRIN_MOD_EXPORT TAVRIN_FUNC void mod_func_2(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x00000040: ctc1 $a0, $31
    set_cop1_cs(ctx->r4);
    // 0x00000044: cfc1 $v0, $31
    ctx->r2 = get_cop1_cs();
    ;
}

/* break: the runtime's trap through the filled pointer. */
TAVRIN_MOD_EXPORT TAVRIN_FUNC void mod_func_1(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x00000030: break 0
    do_break(2164260912);
    ;
}
