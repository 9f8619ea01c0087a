/* Translated text of the fixture module, in the shape the C generator writes. */
#include "fixture_game.h"

TAVRIN_FUNC void func_80100000(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100000: jr $ra
    // 0x80100004: addu $v0, $a0, $a1
    ctx->r2 = ADD32(ctx->r4, ctx->r5);
    return;
    // 0x80100004: addu $v0, $a0, $a1
    ctx->r2 = ADD32(ctx->r4, ctx->r5);
    ;
}

TAVRIN_FUNC void func_80100008(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100008: mult $a0, $a1
    result = S64(S32(ctx->r4)) * S64(S32(ctx->r5));
    lo = S32(result >> 0);
    hi = S32(result >> 32);
    // 0x8010000C: mflo $v0
    ctx->r2 = lo;
    // 0x80100010: jr $ra
    // 0x80100014: nop

    return;
    // 0x80100014: nop

    ;
}

TAVRIN_FUNC void func_80100018(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100018: div $zero, $a0, $a1
    DIV32(ctx->r4, ctx->r5, &lo, &hi);
    // 0x8010001C: teq $a1, $zero, 0x7
    if (ctx->r5 == 0) {
        do_break(2148532252);
    }
    // 0x80100020: mflo $v0
    ctx->r2 = lo;
    // 0x80100024: jr $ra
    // 0x80100028: nop

    return;
    // 0x80100028: nop

    ;
}

TAVRIN_FUNC void func_8010002C(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x8010002C: sll $a0, $a0, 2
    ctx->r4 = S32(ctx->r4 << 2);
    // 0x80100030: lui $v0, 0x8010
    ctx->r2 = S32(0X8010 << 16);
    // 0x80100034: addiu $v0, $v0, 0x300
    ctx->r2 = ADD32(ctx->r2, 0X300);
    // 0x80100038: addu $a0, $a0, $v0
    gpr jr_addend_80100040 = ctx->r4;
    ctx->r4 = ADD32(ctx->r4, ctx->r2);
    // 0x8010003C: lw $v0, 0x0($a0)
    ctx->r2 = ADD32(ctx->r4, 0X0);
    // 0x80100040: jr $v0
    // 0x80100044: nop

    switch (jr_addend_80100040 >> 2) {
    case 0:
        goto L_80100048;
        break;
    case 1:
        goto L_80100050;
        break;
    case 2:
        goto L_80100058;
        break;
    case 3:
        goto L_80100060;
        break;
    default:
        switch_error(__func__, 0x80100040, 0x80100300);
    }
    // 0x80100044: nop

L_80100048:
    // 0x80100048: jr $ra
    // 0x8010004C: addiu $v0, $zero, 0x11
    ctx->r2 = ADD32(0, 0X11);
    return;
    // 0x8010004C: addiu $v0, $zero, 0x11
    ctx->r2 = ADD32(0, 0X11);
L_80100050:
    // 0x80100050: jr $ra
    // 0x80100054: addiu $v0, $zero, 0x4
    ctx->r2 = ADD32(0, 0X4);
    return;
    // 0x80100054: addiu $v0, $zero, 0x4
    ctx->r2 = ADD32(0, 0X4);
L_80100058:
    // 0x80100058: jr $ra
    // 0x8010005C: addiu $v0, $zero, 0x63
    ctx->r2 = ADD32(0, 0X63);
    return;
    // 0x8010005C: addiu $v0, $zero, 0x63
    ctx->r2 = ADD32(0, 0X63);
L_80100060:
    // 0x80100060: jr $ra
    // 0x80100064: addiu $v0, $zero, -0x5
    ctx->r2 = ADD32(0, -0X5);
    return;
    // 0x80100064: addiu $v0, $zero, -0x5
    ctx->r2 = ADD32(0, -0X5);
    // 0x80100068: nop

    // 0x8010006C: nop

    ;
}

TAVRIN_FUNC void func_80100070(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100070: lwl $v0, 0x0($a0)
    ctx->r2 = do_lwl(rdram, ctx->r2, ctx->r4, 0X0);
    // 0x80100074: lwr $v0, 0x3($a0)
    ctx->r2 = do_lwr(rdram, ctx->r2, ctx->r4, 0X3);
    // 0x80100078: jr $ra
    // 0x8010007C: nop

    return;
    // 0x8010007C: nop

    // 0x80100080: nop

    ;
}

TAVRIN_FUNC void func_80100084(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100084: lui $v1, 0x8010
    ctx->r3 = S32(0X8010 << 16);
    // 0x80100088: sll $v0, $a0, 2
    ctx->r2 = S32(ctx->r4 << 2);
    // 0x8010008C: addiu $v1, $v1, 0x310
    ctx->r3 = ADD32(ctx->r3, 0X310);
    // 0x80100090: addu $v0, $v0, $v1
    ctx->r2 = ADD32(ctx->r2, ctx->r3);
    // 0x80100094: lw $t9, 0x0($v0)
    ctx->r25 = MEM_W(ctx->r2, 0X0);
    // 0x80100098: or $a0, $a1, $zero
    ctx->r4 = ctx->r5 | 0;
    // 0x8010009C: jr $t9
    // 0x801000A0: or $a1, $a2, $zero
    ctx->r5 = ctx->r6 | 0;
    LOOKUP_FUNC(ctx->r25)(rdram, ctx);
    return;
    // 0x801000A0: or $a1, $a2, $zero
    ctx->r5 = ctx->r6 | 0;
    ;
}

TAVRIN_FUNC void func_801000A4(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x801000A4: mtc1 $a0, $f0
    ctx->f0.u32l = ctx->r4;
    // 0x801000A8: mtc1 $a1, $f2
    ctx->f2.u32l = ctx->r5;
    // 0x801000AC: cvt.s.w $f0, $f0
    ctx->f0.fl = CVT_S_W(ctx->f0.u32l);
    // 0x801000B0: mul.s $f0, $f0, $f2
    ctx->f0.fl = MUL_S(ctx->f0.fl, ctx->f2.fl);
    // 0x801000B4: lui $v0, 0x8010
    ctx->r2 = S32(0X8010 << 16);
    // 0x801000B8: lwc1 $f2, 0x320($v0)
    ctx->f2.u32l = MEM_W(ctx->r2, 0X320);
    // 0x801000BC: jr $ra
    // 0x801000C0: add.s $f0, $f0, $f2
    ctx->f0.fl = ctx->f0.fl + ctx->f2.fl;
    return;
    // 0x801000C0: add.s $f0, $f0, $f2
    ctx->f0.fl = ctx->f0.fl + ctx->f2.fl;
    ;
}

TAVRIN_FUNC void func_801000C4(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x801000C4: trunc.w.s $f0, $f12
    ctx->f0.u32l = TRUNC_W_S(ctx->f12.fl);
    // 0x801000C8: mfc1 $v0, $f0
    ctx->r2 = S32(ctx->f0.u32l);
    // 0x801000CC: jr $ra
    // 0x801000D0: nop

    return;
    // 0x801000D0: nop

    ;
}

TAVRIN_FUNC void func_801000D4(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x801000D4: addiu $sp, $sp, -0x20
    ctx->r29 = ADD32(ctx->r29, -0X20);
    // 0x801000D8: sw $s1, 0x18($sp)
    MEM_W(0X18, ctx->r29) = ctx->r17;
    // 0x801000DC: or $s1, $a1, $zero
    ctx->r17 = ctx->r5 | 0;
    // 0x801000E0: sw $ra, 0x1C($sp)
    MEM_W(0X1C, ctx->r29) = ctx->r31;
    // 0x801000E4: jal 0x80100000
    // 0x801000E8: sw $s0, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r16;
    func_80100000(rdram, ctx);
    goto after_0;
    // 0x801000E8: sw $s0, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r16;
after_0:
    // 0x801000EC: or $a0, $s1, $zero
    ctx->r4 = ctx->r17 | 0;
    // 0x801000F0: addiu $a1, $zero, 0x1
    ctx->r5 = ADD32(0, 0X1);
    // 0x801000F4: jal 0x80100000
    // 0x801000F8: or $s0, $v0, $zero
    ctx->r16 = ctx->r2 | 0;
    func_80100000(rdram, ctx);
    goto after_1;
    // 0x801000F8: or $s0, $v0, $zero
    ctx->r16 = ctx->r2 | 0;
after_1:
    // 0x801000FC: lw $ra, 0x1C($sp)
    ctx->r31 = MEM_W(ctx->r29, 0X1C);
    // 0x80100100: sll $s0, $s0, 1
    ctx->r16 = S32(ctx->r16 << 1);
    // 0x80100104: lw $s1, 0x18($sp)
    ctx->r17 = MEM_W(ctx->r29, 0X18);
    // 0x80100108: addu $v0, $s0, $v0
    ctx->r2 = ADD32(ctx->r16, ctx->r2);
    // 0x8010010C: lw $s0, 0x14($sp)
    ctx->r16 = MEM_W(ctx->r29, 0X14);
    // 0x80100110: jr $ra
    // 0x80100114: addiu $sp, $sp, 0x20
    ctx->r29 = ADD32(ctx->r29, 0X20);
    return;
    // 0x80100114: addiu $sp, $sp, 0x20
    ctx->r29 = ADD32(ctx->r29, 0X20);
    // 0x80100118: nop

    // 0x8010011C: nop

    ;
}

TAVRIN_FUNC void func_80100120(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100120: blez $a1, L_80100144
    if (SIGNED(ctx->r5) <= 0) {
        // 0x80100124: addu $a1, $a0, $a1
        ctx->r5 = ADD32(ctx->r4, ctx->r5);
        goto L_80100144;
    }
    // 0x80100124: addu $a1, $a0, $a1
    ctx->r5 = ADD32(ctx->r4, ctx->r5);
    // 0x80100128: or $v0, $zero, $zero
    ctx->r2 = 0 | 0;
L_8010012C:
    // 0x8010012C: lbu $v1, 0x0($a0)
    ctx->r3 = MEM_BU(ctx->r4, 0X0);
    // 0x80100130: addiu $a0, $a0, 0x1
    ctx->r4 = ADD32(ctx->r4, 0X1);
    // 0x80100134: bne $a0, $a1, L_8010012C
    if (ctx->r4 != ctx->r5) {
        // 0x80100138: addu $v0, $v0, $v1
        ctx->r2 = ADD32(ctx->r2, ctx->r3);
        goto L_8010012C;
    }
    // 0x80100138: addu $v0, $v0, $v1
    ctx->r2 = ADD32(ctx->r2, ctx->r3);
    // 0x8010013C: jr $ra
    // 0x80100140: nop

    return;
    // 0x80100140: nop

L_80100144:
    // 0x80100144: jr $ra
    // 0x80100148: or $v0, $zero, $zero
    ctx->r2 = 0 | 0;
    return;
    // 0x80100148: or $v0, $zero, $zero
    ctx->r2 = 0 | 0;
    // 0x8010014C: nop

    ;
}

TAVRIN_FUNC void func_80100158(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100158: addiu $sp, $sp, -0x18
    ctx->r29 = ADD32(ctx->r29, -0X18);
    // 0x8010015C: sw $ra, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r31;
    // 0x80100160: jal 0x80200000
    // 0x80100164: nop

    LOOKUP_FUNC(0x80200000)(rdram, ctx);
    goto after_0;
    // 0x80100164: nop

after_0:
    // 0x80100168: lw $ra, 0x14($sp)
    ctx->r31 = MEM_W(ctx->r29, 0X14);
    // 0x8010016C: addiu $v0, $v0, 0x1
    ctx->r2 = ADD32(ctx->r2, 0X1);
    // 0x80100170: jr $ra
    // 0x80100174: addiu $sp, $sp, 0x18
    ctx->r29 = ADD32(ctx->r29, 0X18);
    return;
    // 0x80100174: addiu $sp, $sp, 0x18
    ctx->r29 = ADD32(ctx->r29, 0X18);
    // 0x80100178: nop

    // 0x8010017C: nop

    ;
}

TAVRIN_FUNC void func_80200000_ovl_a(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80200000: jr $ra
    // 0x80200004: addiu $v0, $zero, 0xA1
    ctx->r2 = ADD32(0, 0XA1);
    return;
    // 0x80200004: addiu $v0, $zero, 0xA1
    ctx->r2 = ADD32(0, 0XA1);
    // 0x80200008: nop

    // 0x8020000C: nop

    ;
}

TAVRIN_FUNC void func_80200010_ovl_a(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80200010: jr $ra
    // 0x80200014: addiu $v0, $a0, 0xA2
    ctx->r2 = ADD32(ctx->r4, 0XA2);
    return;
    // 0x80200014: addiu $v0, $a0, 0xA2
    ctx->r2 = ADD32(ctx->r4, 0XA2);
    // 0x80200018: nop

    // 0x8020001C: nop

    ;
}

TAVRIN_FUNC void func_80200000_ovl_b(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80200000: jr $ra
    // 0x80200004: addiu $v0, $zero, 0xB1
    ctx->r2 = ADD32(0, 0XB1);
    return;
    // 0x80200004: addiu $v0, $zero, 0xB1
    ctx->r2 = ADD32(0, 0XB1);
    // 0x80200008: nop

    // 0x8020000C: nop

    // 0x80200010: nop

    // 0x80200014: nop

    // 0x80200018: nop

    // 0x8020001C: nop

    ;
}

TAVRIN_FUNC void func_80200020_ovl_b(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80200020: jr $ra
    // 0x80200024: addiu $v0, $a0, -0xB2
    ctx->r2 = ADD32(ctx->r4, -0XB2);
    return;
    // 0x80200024: addiu $v0, $a0, -0xB2
    ctx->r2 = ADD32(ctx->r4, -0XB2);
    // 0x80200028: nop

    // 0x8020002C: nop

    ;
}

/* A runtime replacement standing in a translated function's slot. */
void fixture_native_magic(uint8_t* restrict rdram, tavrin_context* ctx) {
    (void)rdram;
    ctx->r2 = 0x5EED;
}

static FuncEntry section_main_functions[] = {
    {func_80100000, 0x0, 0x8},    {func_80100008, 0x8, 0x10},       {func_80100018, 0x18, 0x14},
    {func_8010002C, 0x2C, 0x44},  {func_80100070, 0x70, 0x14},      {func_80100084, 0x84, 0x20},
    {func_801000A4, 0xA4, 0x20},  {func_801000C4, 0xC4, 0x10},      {func_801000D4, 0xD4, 0x4C},
    {func_80100120, 0x120, 0x30}, {fixture_native_magic, 0x150, 0}, {func_80100158, 0x158, 0x28},
};

static FuncEntry section_ovl_a_functions[] = {
    {func_80200000_ovl_a, 0x0, 0x10},
    {func_80200010_ovl_a, 0x10, 0x10},
};

static FuncEntry section_ovl_b_functions[] = {
    {func_80200000_ovl_b, 0x0, 0x20},
    {func_80200020_ovl_b, 0x20, 0x10},
};

/* Deliberately not in ROM order: the runtime sorts the table. */
static SectionTableEntry section_table[] = {
    {FIXTURE_ROM_OVL_B, FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_B, section_ovl_b_functions,
     sizeof(section_ovl_b_functions) / sizeof(FuncEntry), 0, 0, 2},
    {FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN, section_main_functions,
     sizeof(section_main_functions) / sizeof(FuncEntry), 0, 0, 0},
    {FIXTURE_ROM_OVL_A, FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_A, section_ovl_a_functions,
     sizeof(section_ovl_a_functions) / sizeof(FuncEntry), 0, 0, 1},
};

SectionTableData fixture_game_sections = {section_table, sizeof(section_table) / sizeof(SectionTableEntry),
                                          3};

/* Overlay numbers 0 and 1 are the ROM-ordered positions of ovl_a and ovl_b. */
static int32_t overlay_positions[] = {1, 2};
OverlaysByIndex fixture_game_overlays = {overlay_positions, 2};

void fixture_game_setup_data(uint8_t* rdram) {
    static const uint32_t jump_table[4] = {0x80100048, 0x80100050, 0x80100058, 0x80100060};
    for (uint32_t i = 0; i < 4; i++)
        MEM_WU(FIXTURE_JUMP_TABLE, i * 4) = jump_table[i];
    MEM_WU(FIXTURE_APPLY_TABLE, 0) = FIXTURE_ADD_OP;
    MEM_WU(FIXTURE_APPLY_TABLE, 4) = FIXTURE_MUL_OP;
    MEM_WU(FIXTURE_HALF_CONSTANT, 0) = 0x3F000000u; /* 0.5f */
}
