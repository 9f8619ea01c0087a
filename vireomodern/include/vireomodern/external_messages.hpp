#pragma once
// The external message channel: how host threads (VI, SP task and Gfx threads, the
// timer, DMA and flash completions, input) deliver messages to the game. Host threads
// never touch guest queues; they post here, and console threads apply what is pending
// at their next message call or while idle.
#include <cstddef>
#include <cstdint>

namespace vireomodern {

struct QueuedMessage {
    uint32_t target_queue = 0; // console address of the OSMesgQueue
    uint32_t message = 0;
    bool jam = false;     // put at the front instead of the back
    bool requeue = false; // when the queue is full, keep and retry instead of dropping
};

// Callable from any host thread: one lock-free enqueue and one semaphore signal.
void enqueue_external_message(uint32_t target_queue, uint32_t message, bool jam, bool requeue);
void enqueue_external_message(const QueuedMessage& message);

namespace external_channel {
// Consumer side, used by the console threads' message calls.
// Takes one pending message without waiting; false when none is pending.
bool try_take(QueuedMessage& out);
// Waits for one message; timeout_us < 0 waits without limit. False on a timeout.
bool wait_take(QueuedMessage& out, int64_t timeout_us);
// Number of messages pending (approximate while producers run).
std::size_t pending();
} // namespace external_channel

// Per-task message registrations: `fire_task_messages` posts every registration with the
// task key and stage as an external message (jam false, requeue true), in registration
// order, and removes it.
void register_task_message(uint32_t target_queue, uint32_t message, uint32_t task_key, uint32_t stage);
void fire_task_messages(uint32_t task_key, uint32_t stage);

} // namespace vireomodern
