/* The thread demo's console program, as translated code: an entry routine that starts
 * an idle thread, which sets up three console threads (A and B at priority 10, C at 20),
 * a periodic timer and four message queues, then idles. C handles three timer ticks:
 * each time it hands one message to A and one to B and waits for both replies; then it
 * stops the timer, tells A and B to end, waits for them and finishes the demo.
 *
 * Section "demo" at 0x80100000 (ROM 0x1000). The natives thread_demo_log and
 * thread_demo_finish are supplied by the host program.
 */
#ifndef THREAD_DEMO_MODULE_H
#define THREAD_DEMO_MODULE_H

#include "tavrin/translated.h"

#ifdef __cplusplus
extern "C" {
#endif

extern SectionTableData thread_demo_sections;
extern OverlaysByIndex thread_demo_overlays;

#define THREAD_DEMO_ROM 0x1000u
#define THREAD_DEMO_VRAM 0x80100000u
#define THREAD_DEMO_SIZE 0x3A0u
#define THREAD_DEMO_ENTRY 0x80100000u

/* Events of thread_demo_log(a0 = thread letter, a1 = event, a2 = value). */
#define THREAD_DEMO_STARTED 0
#define THREAD_DEMO_TICK 1
#define THREAD_DEMO_GOT 2
#define THREAD_DEMO_REPLY 3
#define THREAD_DEMO_EXIT 4
#define THREAD_DEMO_STOP 5

void thread_demo_log(uint8_t* rdram, tavrin_context* ctx);
/* Ends the demo (C's last call); the calling thread never runs again. */
void thread_demo_finish(uint8_t* rdram, tavrin_context* ctx);

/* Console-OS replacements the program calls (the runtime's). */
void osCreateThread_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osStartThread_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSetThreadPri_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osCreateMesgQueue_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSendMesg_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osJamMesg_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osRecvMesg_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSetTimer_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osStopTimer_tavrin(uint8_t* rdram, tavrin_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
