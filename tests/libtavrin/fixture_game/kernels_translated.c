/* The kernels in translated form, as the C generator writes them. */
#include "kernels.h"

TAVRIN_FUNC void func_80010000(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80010000: beqz $a1, L_80010044
    if (ctx->r5 == 0) {
        // 0x80010004: nor $v1, $zero, $a2
        ctx->r3 = ~(0 | ctx->r6);
        goto L_80010044;
    }
    // 0x80010004: nor $v1, $zero, $a2
    ctx->r3 = ~(0 | ctx->r6);
    // 0x80010008: lui $a3, 0x8030
    ctx->r7 = S32(0X8030 << 16);
    // 0x8001000C: addu $a1, $a0, $a1
    ctx->r5 = ADD32(ctx->r4, ctx->r5);
    // 0x80010010: addiu $a3, $a3, 0x0
    ctx->r7 = ADD32(ctx->r7, 0X0);
L_80010014:
    // 0x80010014: lbu $v0, 0x0($a0)
    ctx->r2 = MEM_BU(ctx->r4, 0X0);
    // 0x80010018: srl $a2, $v1, 8
    ctx->r6 = S32(U32(ctx->r3) >> 8);
    // 0x8001001C: xor $v0, $v0, $v1
    ctx->r2 = ctx->r2 ^ ctx->r3;
    // 0x80010020: andi $v0, $v0, 0xFF
    ctx->r2 = ctx->r2 & 0XFF;
    // 0x80010024: sll $v0, $v0, 2
    ctx->r2 = S32(ctx->r2 << 2);
    // 0x80010028: addu $v0, $a3, $v0
    ctx->r2 = ADD32(ctx->r7, ctx->r2);
    // 0x8001002C: lw $v1, 0x0($v0)
    ctx->r3 = MEM_W(ctx->r2, 0X0);
    // 0x80010030: addiu $a0, $a0, 0x1
    ctx->r4 = ADD32(ctx->r4, 0X1);
    // 0x80010034: bne $a1, $a0, L_80010014
    if (ctx->r5 != ctx->r4) {
        // 0x80010038: xor $v1, $v1, $a2
        ctx->r3 = ctx->r3 ^ ctx->r6;
        goto L_80010014;
    }
    // 0x80010038: xor $v1, $v1, $a2
    ctx->r3 = ctx->r3 ^ ctx->r6;
    // 0x8001003C: jr $ra
    // 0x80010040: nor $v0, $zero, $v1
    ctx->r2 = ~(0 | ctx->r3);
    return;
    // 0x80010040: nor $v0, $zero, $v1
    ctx->r2 = ~(0 | ctx->r3);
L_80010044:
    // 0x80010044: jr $ra
    // 0x80010048: or $v0, $a2, $zero
    ctx->r2 = ctx->r6 | 0;
    return;
    // 0x80010048: or $v0, $a2, $zero
    ctx->r2 = ctx->r6 | 0;
    ;
}

TAVRIN_FUNC void func_8001004C(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x8001004C: beqz $a2, L_80010068
    if (ctx->r6 == 0) {
        // 0x80010050: addu $a2, $a1, $a2
        ctx->r6 = ADD32(ctx->r5, ctx->r6);
        goto L_80010068;
    }
    // 0x80010050: addu $a2, $a1, $a2
    ctx->r6 = ADD32(ctx->r5, ctx->r6);
L_80010054:
    // 0x80010054: lbu $v0, 0x0($a1)
    ctx->r2 = MEM_BU(ctx->r5, 0X0);
    // 0x80010058: addiu $a1, $a1, 0x1
    ctx->r5 = ADD32(ctx->r5, 0X1);
    // 0x8001005C: sb $v0, 0x0($a0)
    MEM_B(0X0, ctx->r4) = ctx->r2;
    // 0x80010060: bne $a1, $a2, L_80010054
    if (ctx->r5 != ctx->r6) {
        // 0x80010064: addiu $a0, $a0, 0x1
        ctx->r4 = ADD32(ctx->r4, 0X1);
        goto L_80010054;
    }
    // 0x80010064: addiu $a0, $a0, 0x1
    ctx->r4 = ADD32(ctx->r4, 0X1);
L_80010068:
    // 0x80010068: jr $ra
    // 0x8001006C: nop

    return;
    // 0x8001006C: nop

    ;
}

TAVRIN_FUNC void func_80010070(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80010070: or $t4, $zero, $zero
    ctx->r12 = 0 | 0;
    // 0x80010074: addiu $t2, $a2, 0x10
    ctx->r10 = ADD32(ctx->r6, 0X10);
    // 0x80010078: blez $a3, L_800100FC
    if (SIGNED(ctx->r7) <= 0) {
        // 0x8001007C: addiu $t3, $zero, 0x10
        ctx->r11 = ADD32(0, 0X10);
        goto L_800100FC;
    }
    // 0x8001007C: addiu $t3, $zero, 0x10
    ctx->r11 = ADD32(0, 0X10);
L_80010080:
    // 0x80010080: or $v1, $a1, $zero
    ctx->r3 = ctx->r5 | 0;
    // 0x80010084: or $t1, $zero, $zero
    ctx->r9 = 0 | 0;
L_80010088:
    // 0x80010088: sll $t0, $t1, 2
    ctx->r8 = S32(ctx->r9 << 2);
    // 0x8001008C: or $v0, $a2, $zero
    ctx->r2 = ctx->r6 | 0;
    // 0x80010090: addu $t0, $a0, $t0
    ctx->r8 = ADD32(ctx->r4, ctx->r8);
L_80010094:
    // 0x80010094: lwc1 $f2, 0x0($v0)
    ctx->f2.u32l = MEM_W(ctx->r2, 0X0);
    // 0x80010098: lwc1 $f12, 0x10($v0)
    ctx->f12.u32l = MEM_W(ctx->r2, 0X10);
    // 0x8001009C: lwc1 $f0, 0x0($v1)
    ctx->f0.u32l = MEM_W(ctx->r3, 0X0);
    // 0x800100A0: lwc1 $f6, 0x4($v1)
    ctx->f6.u32l = MEM_W(ctx->r3, 0X4);
    // 0x800100A4: mul.s $f0, $f0, $f2
    ctx->f0.fl = MUL_S(ctx->f0.fl, ctx->f2.fl);
    // 0x800100A8: lwc1 $f10, 0x20($v0)
    ctx->f10.u32l = MEM_W(ctx->r2, 0X20);
    // 0x800100AC: lwc1 $f4, 0x8($v1)
    ctx->f4.u32l = MEM_W(ctx->r3, 0X8);
    // 0x800100B0: lwc1 $f8, 0x30($v0)
    ctx->f8.u32l = MEM_W(ctx->r2, 0X30);
    // 0x800100B4: lwc1 $f2, 0xC($v1)
    ctx->f2.u32l = MEM_W(ctx->r3, 0XC);
    // 0x800100B8: mul.s $f6, $f6, $f12
    ctx->f6.fl = MUL_S(ctx->f6.fl, ctx->f12.fl);
    // 0x800100BC: addiu $t0, $t0, 0x4
    ctx->r8 = ADD32(ctx->r8, 0X4);
    // 0x800100C0: addiu $v0, $v0, 0x4
    ctx->r2 = ADD32(ctx->r2, 0X4);
    // 0x800100C4: mul.s $f4, $f4, $f10
    ctx->f4.fl = MUL_S(ctx->f4.fl, ctx->f10.fl);
    // 0x800100C8: add.s $f0, $f0, $f6
    ctx->f0.fl = ctx->f0.fl + ctx->f6.fl;
    // 0x800100CC: mul.s $f2, $f2, $f8
    ctx->f2.fl = MUL_S(ctx->f2.fl, ctx->f8.fl);
    // 0x800100D0: add.s $f0, $f0, $f4
    ctx->f0.fl = ctx->f0.fl + ctx->f4.fl;
    // 0x800100D4: add.s $f0, $f0, $f2
    ctx->f0.fl = ctx->f0.fl + ctx->f2.fl;
    // 0x800100D8: bne $t2, $v0, L_80010094
    if (ctx->r10 != ctx->r2) {
        // 0x800100DC: swc1 $f0, -0x4($t0)
        MEM_W(-0X4, ctx->r8) = ctx->f0.u32l;
        goto L_80010094;
    }
    // 0x800100DC: swc1 $f0, -0x4($t0)
    MEM_W(-0X4, ctx->r8) = ctx->f0.u32l;
    // 0x800100E0: addiu $t1, $t1, 0x4
    ctx->r9 = ADD32(ctx->r9, 0X4);
    // 0x800100E4: bne $t1, $t3, L_80010088
    if (ctx->r9 != ctx->r11) {
        // 0x800100E8: addiu $v1, $v1, 0x10
        ctx->r3 = ADD32(ctx->r3, 0X10);
        goto L_80010088;
    }
    // 0x800100E8: addiu $v1, $v1, 0x10
    ctx->r3 = ADD32(ctx->r3, 0X10);
    // 0x800100EC: addiu $t4, $t4, 0x1
    ctx->r12 = ADD32(ctx->r12, 0X1);
    // 0x800100F0: addiu $a0, $a0, 0x40
    ctx->r4 = ADD32(ctx->r4, 0X40);
    // 0x800100F4: bne $a3, $t4, L_80010080
    if (ctx->r7 != ctx->r12) {
        // 0x800100F8: addiu $a1, $a1, 0x40
        ctx->r5 = ADD32(ctx->r5, 0X40);
        goto L_80010080;
    }
    // 0x800100F8: addiu $a1, $a1, 0x40
    ctx->r5 = ADD32(ctx->r5, 0X40);
L_800100FC:
    // 0x800100FC: jr $ra
    // 0x80010100: nop

    return;
    // 0x80010100: nop

    ;
}

TAVRIN_FUNC void func_80010104(uint8_t* restrict rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80010104: slti $v0, $a1, 0x2
    ctx->r2 = SIGNED(ctx->r5) < 0X2 ? 1 : 0;
    // 0x80010108: bnez $v0, L_80010160
    if (ctx->r2 != 0) {
        // 0x8001010C: sll $a1, $a1, 2
        ctx->r5 = S32(ctx->r5 << 2);
        goto L_80010160;
    }
    // 0x8001010C: sll $a1, $a1, 2
    ctx->r5 = S32(ctx->r5 << 2);
    // 0x80010110: addiu $t2, $a0, 0x4
    ctx->r10 = ADD32(ctx->r4, 0X4);
    // 0x80010114: addu $t4, $a0, $a1
    ctx->r12 = ADD32(ctx->r4, ctx->r5);
    // 0x80010118: or $t3, $zero, $zero
    ctx->r11 = 0 | 0;
    // 0x8001011C: addiu $t1, $zero, -0x1
    ctx->r9 = ADD32(0, -0X1);
L_80010120:
    // 0x80010120: lw $t0, 0x0($t2)
    ctx->r8 = MEM_W(ctx->r10, 0X0);
    // 0x80010124: or $v1, $t3, $zero
    ctx->r3 = ctx->r11 | 0;
    // 0x80010128: b L_8001013C
    // 0x8001012C: or $v0, $t2, $zero
    ctx->r2 = ctx->r10 | 0;
    goto L_8001013C;
    // 0x8001012C: or $v0, $t2, $zero
    ctx->r2 = ctx->r10 | 0;
L_80010130:
    // 0x80010130: sw $a1, 0x0($v0)
    MEM_W(0X0, ctx->r2) = ctx->r5;
    // 0x80010134: beq $v1, $t1, L_80010168
    if (ctx->r3 == ctx->r9) {
        // 0x80010138: addiu $v0, $a2, -0x4
        ctx->r2 = ADD32(ctx->r6, -0X4);
        goto L_80010168;
    }
    // 0x80010138: addiu $v0, $a2, -0x4
    ctx->r2 = ADD32(ctx->r6, -0X4);
L_8001013C:
    // 0x8001013C: lw $a1, -0x4($v0)
    ctx->r5 = MEM_W(ctx->r2, -0X4);
    // 0x80010140: addiu $v1, $v1, -0x1
    ctx->r3 = ADD32(ctx->r3, -0X1);
    // 0x80010144: slt $a3, $t0, $a1
    ctx->r7 = SIGNED(ctx->r8) < SIGNED(ctx->r5) ? 1 : 0;
    // 0x80010148: bnez $a3, L_80010130
    if (ctx->r7 != 0) {
        // 0x8001014C: or $a2, $v0, $zero
        ctx->r6 = ctx->r2 | 0;
        goto L_80010130;
    }
    // 0x8001014C: or $a2, $v0, $zero
    ctx->r6 = ctx->r2 | 0;
    // 0x80010150: addiu $t2, $t2, 0x4
    ctx->r10 = ADD32(ctx->r10, 0X4);
    // 0x80010154: sw $t0, 0x0($a2)
    MEM_W(0X0, ctx->r6) = ctx->r8;
    // 0x80010158: bne $t4, $t2, L_80010120
    if (ctx->r12 != ctx->r10) {
        // 0x8001015C: addiu $t3, $t3, 0x1
        ctx->r11 = ADD32(ctx->r11, 0X1);
        goto L_80010120;
    }
    // 0x8001015C: addiu $t3, $t3, 0x1
    ctx->r11 = ADD32(ctx->r11, 0X1);
L_80010160:
    // 0x80010160: jr $ra
    // 0x80010164: nop

    return;
    // 0x80010164: nop

L_80010168:
    // 0x80010168: or $a2, $a0, $zero
    ctx->r6 = ctx->r4 | 0;
    // 0x8001016C: addiu $t2, $t2, 0x4
    ctx->r10 = ADD32(ctx->r10, 0X4);
    // 0x80010170: sw $t0, 0x0($a2)
    MEM_W(0X0, ctx->r6) = ctx->r8;
    // 0x80010174: bne $t4, $t2, L_80010120
    if (ctx->r12 != ctx->r10) {
        // 0x80010178: addiu $t3, $t3, 0x1
        ctx->r11 = ADD32(ctx->r11, 0X1);
        goto L_80010120;
    }
    // 0x80010178: addiu $t3, $t3, 0x1
    ctx->r11 = ADD32(ctx->r11, 0X1);
    // 0x8001017C: b L_80010160
    // 0x80010180: nop

    goto L_80010160;
    // 0x80010180: nop

    ;
}
