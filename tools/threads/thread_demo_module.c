/* Translated text of the thread demo's console program (see thread_demo_module.h), in
 * the shape the C generator writes: one function per console function, registers in the
 * context record, the console library's routines called by their replacements' names. */
#include "thread_demo_module.h"

/* Guest data of the program. */
#define QUEUES_HI 0x801A  /* tick queue 0x801A0000, A 0x801A0018, B 0x801A0030, replies 0x801A0048 */
#define THREADS_HI 0x8018 /* idle 0x80180000, A 0x801801B0, B 0x80180360, C 0x80180510 */

/* Entry routine: boot stack, then the idle thread (id 1, priority 10). */
TAVRIN_FUNC void func_80100000(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100000: lui $sp, 0x8019
    ctx->r29 = S32(0X8019 << 16);
    // 0x80100004: addiu $sp, $sp, 0x5000
    ctx->r29 = ADD32(ctx->r29, 0X5000);
    // 0x80100008: addiu $sp, $sp, -0x20
    ctx->r29 = ADD32(ctx->r29, -0X20);
    // 0x8010000C: sw $ra, 0x1C($sp)
    MEM_W(0X1C, ctx->r29) = ctx->r31;
    // 0x80100010: lui $t0, 0x8019
    ctx->r8 = S32(0X8019 << 16);
    // 0x80100014: addiu $t0, $t0, 0x1000
    ctx->r8 = ADD32(ctx->r8, 0X1000);
    // 0x80100018: sw $t0, 0x10($sp)
    MEM_W(0X10, ctx->r29) = ctx->r8;
    // 0x8010001C: addiu $t1, $zero, 0xA
    ctx->r9 = ADD32(0, 0XA);
    // 0x80100020: sw $t1, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r9;
    // 0x80100024: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    // 0x80100028: addiu $a1, $zero, 0x1
    ctx->r5 = ADD32(0, 0X1);
    // 0x8010002C: lui $a2, 0x8010
    ctx->r6 = S32(0X8010 << 16);
    // 0x80100030: addiu $a2, $a2, 0x60
    ctx->r6 = ADD32(ctx->r6, 0X60);
    // 0x80100034: jal osCreateThread
    // 0x80100038: or $a3, $zero, $zero
    ctx->r7 = 0 | 0;
    osCreateThread_tavrin(rdram, ctx);
    // 0x8010003C: jal osStartThread
    // 0x80100040: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    osStartThread_tavrin(rdram, ctx);
    // 0x80100044: lw $ra, 0x1C($sp)
    ctx->r31 = MEM_W(0X1C, ctx->r29);
    // 0x80100048: jr $ra
    // 0x8010004C: addiu $sp, $sp, 0x20
    ctx->r29 = ADD32(ctx->r29, 0X20);
    return;
}

/* Idle thread: queues, the three threads, then the lowest priority, the timer and the
 * idle loop. It runs only when every other thread waits. */
TAVRIN_FUNC void func_80100060(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100060: addiu $sp, $sp, -0x30
    ctx->r29 = ADD32(ctx->r29, -0X30);
    // 0x80100064: sw $ra, 0x2C($sp)
    MEM_W(0X2C, ctx->r29) = ctx->r31;
    // 0x80100068: sw $s0, 0x28($sp)
    MEM_W(0X28, ctx->r29) = ctx->r16;
    // 0x8010006C: addiu $a0, $zero, 0x49
    ctx->r4 = ADD32(0, 0X49);
    // 0x80100070: or $a1, $zero, $zero
    ctx->r5 = 0 | 0;
    // 0x80100074: jal thread_demo_log
    // 0x80100078: or $a2, $zero, $zero
    ctx->r6 = 0 | 0;
    thread_demo_log(rdram, ctx);
    // 0x8010007C: lui $s0, 0x801A
    ctx->r16 = S32(QUEUES_HI << 16);
    // 0x80100080: or $a0, $s0, $zero
    ctx->r4 = ctx->r16 | 0;
    // 0x80100084: addiu $a1, $s0, 0x100
    ctx->r5 = ADD32(ctx->r16, 0X100);
    // 0x80100088: jal osCreateMesgQueue
    // 0x8010008C: addiu $a2, $zero, 0x4
    ctx->r6 = ADD32(0, 0X4);
    osCreateMesgQueue_tavrin(rdram, ctx);
    // 0x80100090: addiu $a0, $s0, 0x18
    ctx->r4 = ADD32(ctx->r16, 0X18);
    // 0x80100094: addiu $a1, $s0, 0x110
    ctx->r5 = ADD32(ctx->r16, 0X110);
    // 0x80100098: jal osCreateMesgQueue
    // 0x8010009C: addiu $a2, $zero, 0x2
    ctx->r6 = ADD32(0, 0X2);
    osCreateMesgQueue_tavrin(rdram, ctx);
    // 0x801000A0: addiu $a0, $s0, 0x30
    ctx->r4 = ADD32(ctx->r16, 0X30);
    // 0x801000A4: addiu $a1, $s0, 0x118
    ctx->r5 = ADD32(ctx->r16, 0X118);
    // 0x801000A8: jal osCreateMesgQueue
    // 0x801000AC: addiu $a2, $zero, 0x2
    ctx->r6 = ADD32(0, 0X2);
    osCreateMesgQueue_tavrin(rdram, ctx);
    // 0x801000B0: addiu $a0, $s0, 0x48
    ctx->r4 = ADD32(ctx->r16, 0X48);
    // 0x801000B4: addiu $a1, $s0, 0x120
    ctx->r5 = ADD32(ctx->r16, 0X120);
    // 0x801000B8: jal osCreateMesgQueue
    // 0x801000BC: addiu $a2, $zero, 0x4
    ctx->r6 = ADD32(0, 0X4);
    osCreateMesgQueue_tavrin(rdram, ctx);

    // A: id 2, worker, argument 'A', stack 0x80192000, priority 10
    // 0x801000C0: lui $t0, 0x8019
    ctx->r8 = S32(0X8019 << 16);
    // 0x801000C4: addiu $t0, $t0, 0x2000
    ctx->r8 = ADD32(ctx->r8, 0X2000);
    // 0x801000C8: sw $t0, 0x10($sp)
    MEM_W(0X10, ctx->r29) = ctx->r8;
    // 0x801000CC: addiu $t1, $zero, 0xA
    ctx->r9 = ADD32(0, 0XA);
    // 0x801000D0: sw $t1, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r9;
    // 0x801000D4: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    // 0x801000D8: addiu $a0, $a0, 0x1B0
    ctx->r4 = ADD32(ctx->r4, 0X1B0);
    // 0x801000DC: addiu $a1, $zero, 0x2
    ctx->r5 = ADD32(0, 0X2);
    // 0x801000E0: lui $a2, 0x8010
    ctx->r6 = S32(0X8010 << 16);
    // 0x801000E4: addiu $a2, $a2, 0x1B0
    ctx->r6 = ADD32(ctx->r6, 0X1B0);
    // 0x801000E8: jal osCreateThread
    // 0x801000EC: addiu $a3, $zero, 0x41
    ctx->r7 = ADD32(0, 0X41);
    osCreateThread_tavrin(rdram, ctx);
    // B: id 3, worker, argument 'B', stack 0x80193000, priority 10
    // 0x801000F0: lui $t0, 0x8019
    ctx->r8 = S32(0X8019 << 16);
    // 0x801000F4: addiu $t0, $t0, 0x3000
    ctx->r8 = ADD32(ctx->r8, 0X3000);
    // 0x801000F8: sw $t0, 0x10($sp)
    MEM_W(0X10, ctx->r29) = ctx->r8;
    // 0x801000FC: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    // 0x80100100: addiu $a0, $a0, 0x360
    ctx->r4 = ADD32(ctx->r4, 0X360);
    // 0x80100104: addiu $a1, $zero, 0x3
    ctx->r5 = ADD32(0, 0X3);
    // 0x80100108: lui $a2, 0x8010
    ctx->r6 = S32(0X8010 << 16);
    // 0x8010010C: addiu $a2, $a2, 0x1B0
    ctx->r6 = ADD32(ctx->r6, 0X1B0);
    // 0x80100110: jal osCreateThread
    // 0x80100114: addiu $a3, $zero, 0x42
    ctx->r7 = ADD32(0, 0X42);
    osCreateThread_tavrin(rdram, ctx);
    // C: id 4, driver, argument 'C', stack 0x80194000, priority 20
    // 0x80100118: lui $t0, 0x8019
    ctx->r8 = S32(0X8019 << 16);
    // 0x8010011C: addiu $t0, $t0, 0x4000
    ctx->r8 = ADD32(ctx->r8, 0X4000);
    // 0x80100120: sw $t0, 0x10($sp)
    MEM_W(0X10, ctx->r29) = ctx->r8;
    // 0x80100124: addiu $t1, $zero, 0x14
    ctx->r9 = ADD32(0, 0X14);
    // 0x80100128: sw $t1, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r9;
    // 0x8010012C: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    // 0x80100130: addiu $a0, $a0, 0x510
    ctx->r4 = ADD32(ctx->r4, 0X510);
    // 0x80100134: addiu $a1, $zero, 0x4
    ctx->r5 = ADD32(0, 0X4);
    // 0x80100138: lui $a2, 0x8010
    ctx->r6 = S32(0X8010 << 16);
    // 0x8010013C: addiu $a2, $a2, 0x28C
    ctx->r6 = ADD32(ctx->r6, 0X28C);
    // 0x80100140: jal osCreateThread
    // 0x80100144: addiu $a3, $zero, 0x43
    ctx->r7 = ADD32(0, 0X43);
    osCreateThread_tavrin(rdram, ctx);

    // 0x80100148: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    // 0x8010014C: jal osStartThread
    // 0x80100150: addiu $a0, $a0, 0x1B0
    ctx->r4 = ADD32(ctx->r4, 0X1B0);
    osStartThread_tavrin(rdram, ctx);
    // 0x80100154: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    // 0x80100158: jal osStartThread
    // 0x8010015C: addiu $a0, $a0, 0x360
    ctx->r4 = ADD32(ctx->r4, 0X360);
    osStartThread_tavrin(rdram, ctx);
    // 0x80100160: lui $a0, 0x8018
    ctx->r4 = S32(THREADS_HI << 16);
    // 0x80100164: jal osStartThread
    // 0x80100168: addiu $a0, $a0, 0x510
    ctx->r4 = ADD32(ctx->r4, 0X510);
    osStartThread_tavrin(rdram, ctx);
    // 0x8010016C: or $a0, $zero, $zero
    ctx->r4 = 0 | 0;
    // 0x80100170: jal osSetThreadPri
    // 0x80100174: or $a1, $zero, $zero
    ctx->r5 = 0 | 0;
    osSetThreadPri_tavrin(rdram, ctx);

    // Every other thread waits now. Timer at 0x801A0200: countdown 0, interval
    // 781250 ticks (1/60 s), message 0 to the tick queue.
    // 0x80100178: lui $t0, 0xB
    ctx->r8 = S32(0XB << 16);
    // 0x8010017C: ori $t0, $t0, 0xEBC2
    ctx->r8 = ctx->r8 | 0XEBC2;
    // 0x80100180: sw $zero, 0x10($sp)
    MEM_W(0X10, ctx->r29) = 0;
    // 0x80100184: sw $t0, 0x14($sp)
    MEM_W(0X14, ctx->r29) = ctx->r8;
    // 0x80100188: sw $s0, 0x18($sp)
    MEM_W(0X18, ctx->r29) = ctx->r16;
    // 0x8010018C: sw $zero, 0x1C($sp)
    MEM_W(0X1C, ctx->r29) = 0;
    // 0x80100190: addiu $a0, $s0, 0x200
    ctx->r4 = ADD32(ctx->r16, 0X200);
    // 0x80100194: or $a2, $zero, $zero
    ctx->r6 = 0 | 0;
    // 0x80100198: jal osSetTimer
    // 0x8010019C: or $a3, $zero, $zero
    ctx->r7 = 0 | 0;
    osSetTimer_tavrin(rdram, ctx);
L_801001A0:
    // 0x801001A0: b 0x801001A0
    // 0x801001A4: nop
    pause_self(rdram);
    goto L_801001A0;
}

/* Worker (A and B): waits on its own queue (a0 - 'A' selects it), reports each message
 * on the reply queue; message 0 ends it. */
TAVRIN_FUNC void func_801001B0(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x801001B0: addiu $sp, $sp, -0x28
    ctx->r29 = ADD32(ctx->r29, -0X28);
    // 0x801001B4: sw $ra, 0x24($sp)
    MEM_W(0X24, ctx->r29) = ctx->r31;
    // 0x801001B8: sw $s1, 0x20($sp)
    MEM_W(0X20, ctx->r29) = ctx->r17;
    // 0x801001BC: sw $s0, 0x1C($sp)
    MEM_W(0X1C, ctx->r29) = ctx->r16;
    // 0x801001C0: or $s0, $a0, $zero
    ctx->r16 = ctx->r4 | 0;
    // 0x801001C4: addiu $v0, $a0, -0x41
    ctx->r2 = ADD32(ctx->r4, -0X41);
    // 0x801001C8: sll $v1, $v0, 3
    ctx->r3 = S32(ctx->r2 << 3);
    // 0x801001CC: sll $v0, $v0, 4
    ctx->r2 = S32(ctx->r2 << 4);
    // 0x801001D0: addu $v0, $v0, $v1
    ctx->r2 = ADD32(ctx->r2, ctx->r3);
    // 0x801001D4: lui $s1, 0x801A
    ctx->r17 = S32(QUEUES_HI << 16);
    // 0x801001D8: addiu $s1, $s1, 0x18
    ctx->r17 = ADD32(ctx->r17, 0X18);
    // 0x801001DC: addu $s1, $s1, $v0
    ctx->r17 = ADD32(ctx->r17, ctx->r2);
    // 0x801001E0: or $a1, $zero, $zero
    ctx->r5 = 0 | 0;
    // 0x801001E4: jal thread_demo_log
    // 0x801001E8: or $a2, $zero, $zero
    ctx->r6 = 0 | 0;
    thread_demo_log(rdram, ctx);
L_801001EC:
    // 0x801001EC: or $a0, $s1, $zero
    ctx->r4 = ctx->r17 | 0;
    // 0x801001F0: addiu $a1, $sp, 0x10
    ctx->r5 = ADD32(ctx->r29, 0X10);
    // 0x801001F4: jal osRecvMesg
    // 0x801001F8: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osRecvMesg_tavrin(rdram, ctx);
    // 0x801001FC: lw $a2, 0x10($sp)
    ctx->r6 = MEM_W(0X10, ctx->r29);
    // 0x80100200: or $a0, $s0, $zero
    ctx->r4 = ctx->r16 | 0;
    // 0x80100204: beq $a2, $zero, L_80100228
    // 0x80100208: addiu $a1, $zero, 0x4
    ctx->r5 = ADD32(0, 0X4);
    if (ctx->r6 == 0) {
        goto L_80100228;
    }
    // 0x8010020C: jal thread_demo_log
    // 0x80100210: addiu $a1, $zero, 0x2
    ctx->r5 = ADD32(0, 0X2);
    thread_demo_log(rdram, ctx);
    // 0x80100214: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x80100218: addiu $a0, $a0, 0x48
    ctx->r4 = ADD32(ctx->r4, 0X48);
    // 0x8010021C: or $a1, $s0, $zero
    ctx->r5 = ctx->r16 | 0;
    // 0x80100220: jal osSendMesg
    // 0x80100224: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osSendMesg_tavrin(rdram, ctx);
    // (b L_801001EC)
    goto L_801001EC;
L_80100228:
    // 0x80100228: jal thread_demo_log   (a1 = 4: exit)
    thread_demo_log(rdram, ctx);
    // 0x8010022C: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x80100230: addiu $a0, $a0, 0x48
    ctx->r4 = ADD32(ctx->r4, 0X48);
    // 0x80100234: or $a1, $s0, $zero
    ctx->r5 = ctx->r16 | 0;
    // 0x80100238: jal osSendMesg
    // 0x8010023C: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osSendMesg_tavrin(rdram, ctx);
    // 0x80100240: lw $ra, 0x24($sp)
    ctx->r31 = MEM_W(0X24, ctx->r29);
    // 0x80100244: lw $s1, 0x20($sp)
    ctx->r17 = MEM_W(0X20, ctx->r29);
    // 0x80100248: lw $s0, 0x1C($sp)
    ctx->r16 = MEM_W(0X1C, ctx->r29);
    // 0x8010024C: jr $ra
    // 0x80100250: addiu $sp, $sp, 0x28
    ctx->r29 = ADD32(ctx->r29, 0X28);
    return;
}

/* Waits for one reply and reports who sent it. */
TAVRIN_FUNC void func_80100254(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x80100254: addiu $sp, $sp, -0x20
    ctx->r29 = ADD32(ctx->r29, -0X20);
    // 0x80100258: sw $ra, 0x1C($sp)
    MEM_W(0X1C, ctx->r29) = ctx->r31;
    // 0x8010025C: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x80100260: addiu $a0, $a0, 0x48
    ctx->r4 = ADD32(ctx->r4, 0X48);
    // 0x80100264: addiu $a1, $sp, 0x10
    ctx->r5 = ADD32(ctx->r29, 0X10);
    // 0x80100268: jal osRecvMesg
    // 0x8010026C: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osRecvMesg_tavrin(rdram, ctx);
    // 0x80100270: addiu $a0, $zero, 0x43
    ctx->r4 = ADD32(0, 0X43);
    // 0x80100274: addiu $a1, $zero, 0x3
    ctx->r5 = ADD32(0, 0X3);
    // 0x80100278: jal thread_demo_log
    // 0x8010027C: lw $a2, 0x10($sp)
    ctx->r6 = MEM_W(0X10, ctx->r29);
    thread_demo_log(rdram, ctx);
    // 0x80100280: lw $ra, 0x1C($sp)
    ctx->r31 = MEM_W(0X1C, ctx->r29);
    // 0x80100284: jr $ra
    // 0x80100288: addiu $sp, $sp, 0x20
    ctx->r29 = ADD32(ctx->r29, 0X20);
    return;
}

/* Driver (C): three timer ticks, each handing n*10+1 to A and n*10+2 to B and waiting for
 * both replies; then the timer stops, A and B are told to end (0, jammed) and the demo
 * finishes once both have replied. */
TAVRIN_FUNC void func_8010028C(uint8_t* rdram, tavrin_context* ctx) {
    uint64_t hi = 0, lo = 0, result = 0;
    int c1cs = 0;
    // 0x8010028C: addiu $sp, $sp, -0x28
    ctx->r29 = ADD32(ctx->r29, -0X28);
    // 0x80100290: sw $ra, 0x24($sp)
    MEM_W(0X24, ctx->r29) = ctx->r31;
    // 0x80100294: sw $s1, 0x20($sp)
    MEM_W(0X20, ctx->r29) = ctx->r17;
    // 0x80100298: sw $s0, 0x1C($sp)
    MEM_W(0X1C, ctx->r29) = ctx->r16;
    // 0x8010029C: or $s0, $a0, $zero
    ctx->r16 = ctx->r4 | 0;
    // 0x801002A0: or $a1, $zero, $zero
    ctx->r5 = 0 | 0;
    // 0x801002A4: jal thread_demo_log
    // 0x801002A8: or $a2, $zero, $zero
    ctx->r6 = 0 | 0;
    thread_demo_log(rdram, ctx);
    // 0x801002AC: addiu $s1, $zero, 0x1
    ctx->r17 = ADD32(0, 0X1);
L_801002B0:
    // 0x801002B0: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x801002B4: or $a1, $zero, $zero
    ctx->r5 = 0 | 0;
    // 0x801002B8: jal osRecvMesg
    // 0x801002BC: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osRecvMesg_tavrin(rdram, ctx);
    // 0x801002C0: or $a0, $s0, $zero
    ctx->r4 = ctx->r16 | 0;
    // 0x801002C4: addiu $a1, $zero, 0x1
    ctx->r5 = ADD32(0, 0X1);
    // 0x801002C8: jal thread_demo_log
    // 0x801002CC: or $a2, $s1, $zero
    ctx->r6 = ctx->r17 | 0;
    thread_demo_log(rdram, ctx);
    // 0x801002D0: sll $v0, $s1, 1
    ctx->r2 = S32(ctx->r17 << 1);
    // 0x801002D4: sll $v1, $s1, 3
    ctx->r3 = S32(ctx->r17 << 3);
    // 0x801002D8: addu $v0, $v0, $v1
    ctx->r2 = ADD32(ctx->r2, ctx->r3);
    // 0x801002DC: sw $v0, 0x18($sp)
    MEM_W(0X18, ctx->r29) = ctx->r2;
    // 0x801002E0: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x801002E4: addiu $a0, $a0, 0x18
    ctx->r4 = ADD32(ctx->r4, 0X18);
    // 0x801002E8: addiu $a1, $v0, 0x1
    ctx->r5 = ADD32(ctx->r2, 0X1);
    // 0x801002EC: jal osSendMesg
    // 0x801002F0: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osSendMesg_tavrin(rdram, ctx);
    // 0x801002F4: lw $v0, 0x18($sp)
    ctx->r2 = MEM_W(0X18, ctx->r29);
    // 0x801002F8: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x801002FC: addiu $a0, $a0, 0x30
    ctx->r4 = ADD32(ctx->r4, 0X30);
    // 0x80100300: addiu $a1, $v0, 0x2
    ctx->r5 = ADD32(ctx->r2, 0X2);
    // 0x80100304: jal osSendMesg
    // 0x80100308: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osSendMesg_tavrin(rdram, ctx);
    // 0x8010030C: jal 0x80100254
    // 0x80100310: nop
    func_80100254(rdram, ctx);
    // 0x80100314: jal 0x80100254
    // 0x80100318: nop
    func_80100254(rdram, ctx);
    // 0x8010031C: addiu $s1, $s1, 0x1
    ctx->r17 = ADD32(ctx->r17, 0X1);
    // 0x80100320: slti $at, $s1, 0x4
    ctx->r1 = SIGNED(ctx->r17) < 0X4 ? 1 : 0;
    // 0x80100324: bne $at, $zero, L_801002B0
    // 0x80100328: nop
    if (ctx->r1 != 0) {
        goto L_801002B0;
    }
    // 0x8010032C: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x80100330: jal osStopTimer
    // 0x80100334: addiu $a0, $a0, 0x200
    ctx->r4 = ADD32(ctx->r4, 0X200);
    osStopTimer_tavrin(rdram, ctx);
    // 0x80100338: or $a0, $s0, $zero
    ctx->r4 = ctx->r16 | 0;
    // 0x8010033C: addiu $a1, $zero, 0x5
    ctx->r5 = ADD32(0, 0X5);
    // 0x80100340: jal thread_demo_log
    // 0x80100344: or $a2, $zero, $zero
    ctx->r6 = 0 | 0;
    thread_demo_log(rdram, ctx);
    // 0x80100348: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x8010034C: addiu $a0, $a0, 0x18
    ctx->r4 = ADD32(ctx->r4, 0X18);
    // 0x80100350: or $a1, $zero, $zero
    ctx->r5 = 0 | 0;
    // 0x80100354: jal osJamMesg
    // 0x80100358: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osJamMesg_tavrin(rdram, ctx);
    // 0x8010035C: lui $a0, 0x801A
    ctx->r4 = S32(QUEUES_HI << 16);
    // 0x80100360: addiu $a0, $a0, 0x30
    ctx->r4 = ADD32(ctx->r4, 0X30);
    // 0x80100364: or $a1, $zero, $zero
    ctx->r5 = 0 | 0;
    // 0x80100368: jal osJamMesg
    // 0x8010036C: addiu $a2, $zero, 0x1
    ctx->r6 = ADD32(0, 0X1);
    osJamMesg_tavrin(rdram, ctx);
    // 0x80100370: jal 0x80100254
    // 0x80100374: nop
    func_80100254(rdram, ctx);
    // 0x80100378: jal 0x80100254
    // 0x8010037C: nop
    func_80100254(rdram, ctx);
    // 0x80100380: jal thread_demo_finish
    // 0x80100384: nop
    thread_demo_finish(rdram, ctx);
    // 0x80100388: lw $ra, 0x24($sp)
    ctx->r31 = MEM_W(0X24, ctx->r29);
    // 0x8010038C: lw $s1, 0x20($sp)
    ctx->r17 = MEM_W(0X20, ctx->r29);
    // 0x80100390: lw $s0, 0x1C($sp)
    ctx->r16 = MEM_W(0X1C, ctx->r29);
    // 0x80100394: jr $ra
    // 0x80100398: addiu $sp, $sp, 0x28
    ctx->r29 = ADD32(ctx->r29, 0X28);
    return;
}

static FuncEntry demo_functions[] = {
    {func_80100000, 0x0, 0x50},   {func_80100060, 0x60, 0x148},  {func_801001B0, 0x1B0, 0xA4},
    {func_80100254, 0x254, 0x38}, {func_8010028C, 0x28C, 0x110},
};

static SectionTableEntry demo_sections[] = {
    {THREAD_DEMO_ROM, THREAD_DEMO_VRAM, THREAD_DEMO_SIZE, demo_functions,
     sizeof(demo_functions) / sizeof(FuncEntry), 0, 0, 0},
};

SectionTableData thread_demo_sections = {demo_sections, 1, 1};

static int32_t demo_overlay_positions[] = {0};
OverlaysByIndex thread_demo_overlays = {demo_overlay_positions, 1};
