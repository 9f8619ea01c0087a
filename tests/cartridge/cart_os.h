/* Our own minimal declarations of the console OS routines that the runtime replaces, with
   the record layouts the runtime reads and writes. Only what the fixture cartridge uses. */
#ifndef CART_OS_H
#define CART_OS_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

typedef u32 OSMesg;
typedef s32 OSPri;
typedef s32 OSId;
typedef u64 OSTime;

/* Records the cartridge only passes by address: sized as the console library's. */
typedef struct OSThread {
    u64 opaque[0x1B0 / 8];
} OSThread;

typedef struct OSPiHandle {
    u32 opaque[0x74 / 4];
} OSPiHandle;

typedef struct OSMesgQueue {
    u32 mtqueue;
    u32 fullqueue;
    s32 validCount;
    s32 first;
    s32 msgCount;
    OSMesg* msg;
} OSMesgQueue;

typedef struct OSTimer {
    u32 next;
    u32 prev;
    u64 interval;
    u64 value;
    OSMesgQueue* mq;
    OSMesg msg;
} OSTimer;

typedef struct OSIoMesg {
    u16 type;
    u8 pri;
    u8 status;
    OSMesgQueue* retQueue;
    u32 dramAddr;
    u32 devAddr;
    u32 size;
    OSPiHandle* piHandle;
} OSIoMesg;

typedef struct OSContStatus {
    u16 type;
    u8 status;
    u8 errnum;
} OSContStatus;

typedef struct OSContPad {
    u16 button;
    s8 stick_x;
    s8 stick_y;
    u8 errnum;
} OSContPad;

#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1
#define OS_READ 0
#define OS_MESG_PRI_NORMAL 0
#define OS_EVENT_SI 5

/* Threads */
void osCreateThread(OSThread* thread, OSId id, void (*entry)(void*), void* arg, void* sp, OSPri priority);
void osStartThread(OSThread* thread);
void osSetThreadPri(OSThread* thread, OSPri priority);
OSPri osGetThreadPri(OSThread* thread);

/* Messages and events */
void osCreateMesgQueue(OSMesgQueue* queue, OSMesg* ring, s32 capacity);
s32 osSendMesg(OSMesgQueue* queue, OSMesg message, s32 flag);
s32 osJamMesg(OSMesgQueue* queue, OSMesg message, s32 flag);
s32 osRecvMesg(OSMesgQueue* queue, OSMesg* message, s32 flag);
void osSetEventMesg(u32 event, OSMesgQueue* queue, OSMesg message);

/* Time and timers */
OSTime osGetTime(void);
int osSetTimer(OSTimer* timer, OSTime countdown, OSTime interval, OSMesgQueue* queue, OSMesg message);
int osStopTimer(OSTimer* timer);

/* Video and audio */
void osViSetEvent(OSMesgQueue* queue, OSMesg message, u32 retrace_count);
s32 osAiSetFrequency(u32 hz);
s32 osAiSetNextBuffer(void* buffer, u32 bytes);
u32 osAiGetLength(void);

/* Provided by the test program: the cartridge has written all its results. */
void cart_signal_done(void);

/* Cartridge */
OSPiHandle* osCartRomInit(void);
s32 osPiStartDma(OSIoMesg* request, s32 priority, s32 direction, u32 cart_address, void* dram, u32 size,
                 OSMesgQueue* queue);
s32 osEPiStartDma(OSPiHandle* handle, OSIoMesg* request, s32 direction);

/* Controllers */
s32 osContInit(OSMesgQueue* queue, u8* bit_pattern, OSContStatus* status);
s32 osContStartReadData(OSMesgQueue* queue);
void osContGetReadData(OSContPad* pads);

/* Flash save memory */
OSPiHandle* osFlashInit(void);
s32 osFlashReadArray(OSIoMesg* request, s32 priority, u32 page, void* dram, u32 page_count,
                     OSMesgQueue* queue);
s32 osFlashWriteBuffer(OSIoMesg* request, s32 priority, void* dram, OSMesgQueue* queue);
s32 osFlashWriteArray(u32 page);

#endif
