/* Where the fixture cartridge writes what it observed: 32-bit words (console byte order)
   at the start of its save memory (flash page 0), read back by the host test from the
   save file after the program quit. Shared by the cartridge and the test. */
#ifndef CART_RESULTS_H
#define CART_RESULTS_H

#define CART_MAGIC 0x43415254u /* "CART" */

/* Known data the test puts into the cartridge image for the DMA checks. */
#define CART_ROM_PATTERN_OFFSET 0x00200000u
#define CART_ROM_PATTERN_SIZE 256u
#define CART_ROM_PATTERN_BYTE(i) ((unsigned char)((i)*7u + 3u))

/* The controller state the test's fake input reports on port 0. */
#define CART_PAD_BUTTONS 0x9021u

/* The audio buffer: CART_AUDIO_FRAMES stereo frames of 16-bit samples, left = a
   sawtooth, right = its negation. */
#define CART_AUDIO_FRAMES 960u
#define CART_AUDIO_LEFT(i) ((short)((int)(((i) % 96u) * 600u) - 28800))

/* Threads: each records its letter in the run log when it runs. */
#define CART_THREAD_ORDER "AECBD"

enum cart_result_index {
    CART_R_MAGIC,
    CART_R_BOOT_COUNT,     /* 1 on the first boot, 2 on the second */
    CART_R_PREVIOUS_MAGIC, /* the magic found in save memory at boot (0 on the first) */
    CART_R_PREVIOUS_COUNT, /* the boot count found there */
    CART_R_THREAD_ORDER_0, /* run log, 4 letters per word, big-endian */
    CART_R_THREAD_ORDER_1,
    CART_R_PRIORITY_CHECK,   /* osGetThreadPri of a thread after osSetThreadPri */
    CART_R_MESG_NONBLOCK,    /* results of the non-blocking sends: 0, 0, -1 packed as bytes */
    CART_R_MESG_ORDER,       /* messages received after a jam: 1, 9, 2 packed as bytes */
    CART_R_MESG_EMPTY,       /* non-blocking receive on an empty queue: -1 */
    CART_R_MESG_BLOCKING,    /* what the blocked receiver got, plus its reply */
    CART_R_TIMER_ONESHOT,    /* one-shot timer messages received */
    CART_R_TIMER_PERIODIC,   /* periodic timer messages received before it was stopped */
    CART_R_TIMER_ORDER,      /* first timer message (the one-shot fires first) */
    CART_R_TIMER_ELAPSED_OK, /* 1 when osGetTime advanced by at least the periodic span */
    CART_R_DMA_PI,           /* bytes of the pattern read by osPiStartDma that matched */
    CART_R_DMA_EPI,          /* the same through osEPiStartDma, at an odd offset */
    CART_R_PAD_BUTTONS,
    CART_R_PAD_STICK,   /* stick_x << 8 | stick_y, as unsigned bytes */
    CART_R_PAD_STATUS,  /* errno of port 0 << 8 | the bit pattern */
    CART_R_VI_MESSAGES, /* retrace messages received with the right message word */
    CART_R_AI_RESULT,   /* osAiSetNextBuffer's result (0) */
    CART_R_INDIRECT,    /* result of calls through a table of function pointers */
    CART_R_HAVE_TIMERS, /* 1 when the cartridge was built with the timer checks */
    CART_R_DONE,        /* CART_MAGIC once everything above is written */
    CART_R_COUNT
};

#endif
