#pragma once
// The console's message queues: fixed rings of 32-bit messages in guest memory with two
// thread queues, one of threads waiting to receive and one of threads waiting to send.
// Send, jam and receive work on the records in place and switch threads by the
// scheduler's rules. Host threads that run no console code never touch a guest queue:
// their sends become external messages (vireomodern/external_messages.hpp), which
// console threads apply at their next message call or while idle.
#include <cstdint>

#include "tavrin/translated.h"

namespace vireomodern {

// The console's queue record (24 bytes in guest memory), viewed from the host.
struct OSMesgQueue {
    uint32_t mtqueue;   // threads waiting to receive (queue empty)
    uint32_t fullqueue; // threads waiting to send (queue full)
    int32_t validCount; // messages held
    int32_t first;      // ring position of the oldest message
    int32_t msgCount;   // ring capacity
    uint32_t msg;       // console address of the ring
};
static_assert(sizeof(OSMesgQueue) == 24);

namespace os_mesg_queue {
inline constexpr uint32_t mtqueue = 0x00;
inline constexpr uint32_t fullqueue = 0x04;
inline constexpr uint32_t validCount = 0x08;
inline constexpr uint32_t first = 0x0C;
inline constexpr uint32_t msgCount = 0x10;
inline constexpr uint32_t msg = 0x14;
} // namespace os_mesg_queue

inline constexpr int32_t mesg_ok = 0;
inline constexpr int32_t mesg_fail = -1;

void create_mesg_queue(uint8_t* rdram, uint32_t queue, uint32_t ring, int32_t capacity);
// Send (or jam, at the front) a message. On a console thread: applies pending external
// messages, blocks while the queue is full when `block` is set, wakes a waiting
// receiver and switches to it when it has a higher priority. On any other host thread:
// posts an external message that is dropped when the queue is full, and returns 0.
// Returns 0, or -1 when the queue was full and `block` was not set.
int32_t send_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block);
// Receive the oldest message into `destination` (a console address, 0 to discard).
// Console thread only. Returns 0, or -1 when empty and `block` was not set.
int32_t receive_message(uint8_t* rdram, uint32_t queue, uint32_t destination, bool block);

// Consumer side of the external channel, on a console thread.
// Applies everything pending without waiting; messages for a full queue that are to be
// kept are posted again, after everything that was pending.
void dequeue_external_messages(uint8_t* rdram);
// Waits without limit for one external message and applies it.
void wait_for_external_message(uint8_t* rdram);
// Waits up to `milliseconds` for one external message and applies it; false on a
// timeout (nothing applied).
bool wait_for_external_message_timed(uint8_t* rdram, uint32_t milliseconds);

} // namespace vireomodern

// Console-OS replacements. `flag` 1 blocks, any other value does not.
extern "C" {
void osCreateMesgQueue_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSendMesg_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osJamMesg_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osRecvMesg_tavrin(uint8_t* rdram, tavrin_context* ctx);
}
