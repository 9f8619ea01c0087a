/* The fixture cartridge: a small console program that exercises the console OS as the
   runtime serves it, and writes what it observed into its save memory (cart_results.h).

   Boot: the entry routine (first in the image, at the entry address) sets the stack and
   continues in cart_boot, which creates and starts the main thread and returns. The main
   thread starts an idle thread and then checks, in order: save memory left by an earlier
   boot, threads of several priorities, messages, timers, cartridge DMA, controllers, VI
   retrace events, audio buffers and calls through function pointers. Last it writes the
   results to flash and raises the done word at CART_DONE_ADDRESS. */
#include "cart_os.h"
#include "cart_results.h"

/* A word outside the image that the host watches (below the runtime's own records). */
#define CART_DONE_ADDRESS 0x80700000u

#define STACK_WORDS 1024
#define NOINLINE __attribute__((noinline))

/* Reached from the entry routine only. */
__attribute__((used)) u64 boot_stack[STACK_WORDS];
static u64 main_stack[STACK_WORDS];
static u64 idle_stack[256];
static u64 worker_stacks[6][STACK_WORDS];

/* The entry routine: nothing may be on the stack yet. */
__asm__(".section .text\n"
        ".set push\n"
        ".set noreorder\n"
        ".globl cart_entry\n"
        ".type cart_entry, @function\n"
        ".ent cart_entry\n"
        "cart_entry:\n"
        "    lui $sp, %hi(boot_stack + 8 * 1024 - 16)\n"
        "    addiu $sp, $sp, %lo(boot_stack + 8 * 1024 - 16)\n"
        "    j cart_boot\n"
        "    nop\n"
        ".end cart_entry\n"
        ".size cart_entry, . - cart_entry\n"
        ".set pop\n");

static u32 results[32] __attribute__((aligned(8)));

static OSThread main_thread, idle_thread;
static OSThread workers[6];

static void* stack_top(u64* stack, u32 words) {
    return stack + words - 2;
}

/* ------------------------------------------------------------------------------------
   Idle thread: a branch to itself, where the runtime applies messages from its own
   threads (timers, VI, DMA completion) while every game thread waits.
   ------------------------------------------------------------------------------------ */

static void idle_proc(void* arg) {
    (void)arg;
    for (;;) {
    }
}

/* ------------------------------------------------------------------------------------
   Save memory (flash): page 0 holds the results of the last boot.
   ------------------------------------------------------------------------------------ */

static OSMesg flash_ring[2];
static OSMesgQueue flash_queue;
static OSIoMesg flash_request;
static u32 flash_page[32] __attribute__((aligned(8)));

static void check_previous_boot(void) {
    osCreateMesgQueue(&flash_queue, flash_ring, 2);
    osFlashInit();
    osFlashReadArray(&flash_request, OS_MESG_PRI_NORMAL, 0, flash_page, 1, &flash_queue);
    osRecvMesg(&flash_queue, 0, OS_MESG_BLOCK);
    results[CART_R_PREVIOUS_MAGIC] = flash_page[CART_R_MAGIC];
    results[CART_R_PREVIOUS_COUNT] = flash_page[CART_R_BOOT_COUNT];
    results[CART_R_BOOT_COUNT] =
        flash_page[CART_R_MAGIC] == CART_MAGIC ? flash_page[CART_R_BOOT_COUNT] + 1 : 1;
    results[CART_R_MAGIC] = CART_MAGIC;
}

static void write_results(void) {
    osFlashWriteBuffer(&flash_request, OS_MESG_PRI_NORMAL, results, &flash_queue);
    osRecvMesg(&flash_queue, 0, OS_MESG_BLOCK);
    osFlashWriteArray(0);
}

/* ------------------------------------------------------------------------------------
   Threads of several priorities: each writes its letter into the run log and reports.
   ------------------------------------------------------------------------------------ */

static char run_log[8];
static u32 run_count;
static OSMesg done_ring[8];
static OSMesgQueue done_queue;

static void logging_proc(void* arg) {
    run_log[run_count++] = (char)(u32)arg;
    osSendMesg(&done_queue, (OSMesg)(u32)arg, OS_MESG_BLOCK);
}

static void check_thread_order(void) {
    /* main runs at 10: A preempts it at once; the others run when main waits, by priority,
       the last made ready first among equals. */
    static const struct {
        char letter;
        OSPri priority;
    } threads[5] = {{'B', 5}, {'C', 5}, {'D', 3}, {'E', 7}, {'A', 12}};
    osCreateMesgQueue(&done_queue, done_ring, 8);
    for (int i = 0; i < 5; i++) {
        osCreateThread(&workers[i], 20 + i, logging_proc, (void*)(u32)threads[i].letter,
                       stack_top(worker_stacks[i], STACK_WORDS), threads[i].priority);
    }
    for (int i = 0; i < 5; i++) {
        osStartThread(&workers[i]);
    }
    for (int i = 0; i < 5; i++) {
        osRecvMesg(&done_queue, 0, OS_MESG_BLOCK);
    }
    results[CART_R_THREAD_ORDER_0] = ((u32)(u8)run_log[0] << 24) | ((u32)(u8)run_log[1] << 16) |
                                     ((u32)(u8)run_log[2] << 8) | (u8)run_log[3];
    results[CART_R_THREAD_ORDER_1] = (u32)(u8)run_log[4] << 24;

    osCreateThread(&workers[5], 30, logging_proc, (void*)'X', stack_top(worker_stacks[5], STACK_WORDS), 6);
    osSetThreadPri(&workers[5], 4);
    results[CART_R_PRIORITY_CHECK] = (u32)osGetThreadPri(&workers[5]);
}

/* ------------------------------------------------------------------------------------
   Messages: non-blocking sends into a full queue, a jam, an empty receive, and a
   receiver that blocks until main sends.
   ------------------------------------------------------------------------------------ */

static OSMesg small_ring[2];
static OSMesgQueue small_queue;
static OSMesg request_ring[1], reply_ring[1];
static OSMesgQueue request_queue, reply_queue;
static u32 steps;

static void receiver_proc(void* arg) {
    OSMesg got = 0;
    (void)arg;
    steps = steps * 16 + 1; /* before waiting */
    osRecvMesg(&request_queue, &got, OS_MESG_BLOCK);
    steps = steps * 16 + 3; /* after main's send */
    osSendMesg(&reply_queue, got + 1, OS_MESG_BLOCK);
}

static void check_messages(void) {
    s32 a, b, c;
    OSMesg m1 = 0, m2 = 0, m3 = 0;
    osCreateMesgQueue(&small_queue, small_ring, 2);
    a = osSendMesg(&small_queue, 1, OS_MESG_NOBLOCK);
    b = osSendMesg(&small_queue, 2, OS_MESG_NOBLOCK);
    c = osSendMesg(&small_queue, 3, OS_MESG_NOBLOCK);
    results[CART_R_MESG_NONBLOCK] = ((u32)(u8)a << 16) | ((u32)(u8)b << 8) | (u8)c;
    osRecvMesg(&small_queue, &m1, OS_MESG_NOBLOCK);
    osJamMesg(&small_queue, 9, OS_MESG_NOBLOCK);
    osRecvMesg(&small_queue, &m2, OS_MESG_NOBLOCK);
    osRecvMesg(&small_queue, &m3, OS_MESG_NOBLOCK);
    results[CART_R_MESG_ORDER] = (m1 << 16) | (m2 << 8) | m3;
    results[CART_R_MESG_EMPTY] = (u32)osRecvMesg(&small_queue, &m1, OS_MESG_NOBLOCK);

    /* The receiver runs above main: it blocks at once, main goes on, and main's send wakes
       it immediately. */
    OSMesg reply = 0;
    osCreateMesgQueue(&request_queue, request_ring, 1);
    osCreateMesgQueue(&reply_queue, reply_ring, 1);
    osCreateThread(&workers[0], 40, receiver_proc, 0, stack_top(worker_stacks[0], STACK_WORDS), 12);
    osStartThread(&workers[0]);
    steps = steps * 16 + 2; /* main, while the receiver waits */
    osSendMesg(&request_queue, 0x5A, OS_MESG_BLOCK);
    osRecvMesg(&reply_queue, &reply, OS_MESG_BLOCK);
    results[CART_R_MESG_BLOCKING] = (reply << 16) | steps;
}

/* ------------------------------------------------------------------------------------
   Timers: a one-shot one and a periodic one on one queue.
   ------------------------------------------------------------------------------------ */

#ifdef CART_HAVE_TIMERS
#define TICKS_PER_MS 46875ull
static OSMesg timer_ring[8];
static OSMesgQueue timer_queue;
static OSTimer one_shot, periodic;

static void check_timers(void) {
    OSMesg m = 0;
    u32 one = 0, many = 0;
    osCreateMesgQueue(&timer_queue, timer_ring, 8);
    const OSTime start = osGetTime();
    osSetTimer(&one_shot, 2 * TICKS_PER_MS, 0, &timer_queue, 0x111);
    osSetTimer(&periodic, 0, 10 * TICKS_PER_MS, &timer_queue, 0x222);
    while (many < 3) {
        osRecvMesg(&timer_queue, &m, OS_MESG_BLOCK);
        if (one + many == 0) {
            results[CART_R_TIMER_ORDER] = m;
        }
        if (m == 0x111) {
            one++;
        } else if (m == 0x222) {
            many++;
        }
    }
    osStopTimer(&periodic);
    const OSTime elapsed = osGetTime() - start;
    results[CART_R_TIMER_ONESHOT] = one;
    results[CART_R_TIMER_PERIODIC] = many;
    results[CART_R_TIMER_ELAPSED_OK] = elapsed >= 30 * TICKS_PER_MS;
    results[CART_R_HAVE_TIMERS] = 1;
}
#endif

/* ------------------------------------------------------------------------------------
   Cartridge DMA of the known pattern, through both PI calls.
   ------------------------------------------------------------------------------------ */

static OSMesg dma_ring[2];
static OSMesgQueue dma_queue;
static OSIoMesg dma_request;
static u8 dma_buffer[64] __attribute__((aligned(8)));

static u32 count_pattern(const u8* bytes, u32 size, u32 first) {
    u32 matches = 0;
    for (u32 i = 0; i < size; i++) {
        matches += bytes[i] == CART_ROM_PATTERN_BYTE(first + i);
    }
    return matches;
}

static void check_dma(void) {
    osCreateMesgQueue(&dma_queue, dma_ring, 2);
    osPiStartDma(&dma_request, OS_MESG_PRI_NORMAL, OS_READ, 0x10000000u + CART_ROM_PATTERN_OFFSET, dma_buffer,
                 64, &dma_queue);
    osRecvMesg(&dma_queue, 0, OS_MESG_BLOCK);
    results[CART_R_DMA_PI] = count_pattern(dma_buffer, 64, 0);

    for (u32 i = 0; i < 64; i++) {
        dma_buffer[i] = 0;
    }
    OSPiHandle* handle = osCartRomInit();
    dma_request.retQueue = &dma_queue;
    dma_request.dramAddr = (u32)dma_buffer;
    dma_request.devAddr = CART_ROM_PATTERN_OFFSET + 5;
    dma_request.size = 40;
    osEPiStartDma(handle, &dma_request, OS_READ);
    osRecvMesg(&dma_queue, 0, OS_MESG_BLOCK);
    results[CART_R_DMA_EPI] = count_pattern(dma_buffer, 40, 5) + (dma_buffer[40] == 0 ? 100 : 0);
}

/* ------------------------------------------------------------------------------------
   Controllers through the serial-interface event.
   ------------------------------------------------------------------------------------ */

static OSMesg si_ring[2];
static OSMesgQueue si_queue;
static OSContStatus statuses[4];
static OSContPad pads[4];

static void check_controllers(void) {
    u8 pattern = 0;
    osCreateMesgQueue(&si_queue, si_ring, 2);
    osSetEventMesg(OS_EVENT_SI, &si_queue, 0x33);
    osContInit(&si_queue, &pattern, statuses);
    osContStartReadData(&si_queue);
    osRecvMesg(&si_queue, 0, OS_MESG_BLOCK);
    osContGetReadData(pads);
    results[CART_R_PAD_BUTTONS] = pads[0].button;
    results[CART_R_PAD_STICK] = ((u32)(u8)pads[0].stick_x << 8) | (u8)pads[0].stick_y;
    results[CART_R_PAD_STATUS] = ((u32)statuses[0].errnum << 8) | pattern;
}

/* ------------------------------------------------------------------------------------
   VI retrace events and an audio buffer.
   ------------------------------------------------------------------------------------ */

static OSMesg vi_ring[4];
static OSMesgQueue vi_queue;
static s16 audio_buffer[CART_AUDIO_FRAMES * 2] __attribute__((aligned(8)));

static void check_video_and_audio(void) {
    OSMesg m = 0;
    u32 good = 0;
    for (u32 i = 0; i < CART_AUDIO_FRAMES; i++) {
        audio_buffer[2 * i] = CART_AUDIO_LEFT(i);
        audio_buffer[2 * i + 1] = (s16)-CART_AUDIO_LEFT(i);
    }
    osAiSetFrequency(48000);
    results[CART_R_AI_RESULT] = (u32)osAiSetNextBuffer(audio_buffer, sizeof audio_buffer);

    /* Retraces: three counted, then more until the audio interface has played the buffer
       (less than a frame's worth left), then ten for the device to write out the rest. */
    osCreateMesgQueue(&vi_queue, vi_ring, 4);
    osViSetEvent(&vi_queue, 0x44, 1);
    for (int i = 0; i < 3; i++) {
        osRecvMesg(&vi_queue, &m, OS_MESG_BLOCK);
        good += m == 0x44;
    }
    results[CART_R_VI_MESSAGES] = good;
    for (int i = 0; i < 600 && osAiGetLength() != 0; i++) {
        osRecvMesg(&vi_queue, &m, OS_MESG_BLOCK);
    }
    for (int i = 0; i < 10; i++) {
        osRecvMesg(&vi_queue, &m, OS_MESG_BLOCK);
    }
}

/* ------------------------------------------------------------------------------------
   Calls through a table of function pointers (the runtime finds them by address).
   ------------------------------------------------------------------------------------ */

typedef u32 (*operation)(u32);

static NOINLINE u32 twice(u32 x) {
    return x * 2;
}
static NOINLINE u32 plus_seven(u32 x) {
    return x + 7;
}
static NOINLINE u32 square(u32 x) {
    return x * x;
}

static operation volatile operations[3] = {twice, plus_seven, square};

static void check_indirect_calls(void) {
    u32 v = 3;
    for (int i = 0; i < 3; i++) {
        v = operations[i](v);
    }
    results[CART_R_INDIRECT] = v;
}

/* ------------------------------------------------------------------------------------
   Main thread and boot.
   ------------------------------------------------------------------------------------ */

static void main_proc(void* arg) {
    (void)arg;
    osCreateThread(&idle_thread, 1, idle_proc, 0, stack_top(idle_stack, 256), 0);
    osStartThread(&idle_thread);

    check_previous_boot();
    check_thread_order();
    check_messages();
#ifdef CART_HAVE_TIMERS
    check_timers();
#endif
    check_dma();
    check_controllers();
    check_video_and_audio();
    check_indirect_calls();

    results[CART_R_DONE] = CART_MAGIC;
    write_results();
    *(volatile u32*)CART_DONE_ADDRESS = CART_MAGIC;
    /* The host side learns of the end through this call (a call into the test program),
       not by watching guest memory that this thread writes. */
    cart_signal_done();
    for (;;) {
    }
}

void cart_boot(void) {
    osCreateThread(&main_thread, 2, main_proc, 0, stack_top(main_stack, STACK_WORDS), 10);
    osStartThread(&main_thread);
}
