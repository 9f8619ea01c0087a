/*
 * Holds messages tied to a task key and stage until the Gfx thread reaches that stage, then sends
 * each matching one to the external channel once and forgets it.
 */
#include "vireomodern/external_messages.hpp"

#include <mutex>
#include <vector>

namespace vireomodern {

namespace {

struct TaskMessage {
    uint32_t target_queue;
    uint32_t message;
    uint32_t task_key;
    uint32_t stage;
};

std::mutex registrations_mutex;
std::vector<TaskMessage> registrations;

} // namespace

void register_task_message(uint32_t target_queue, uint32_t message, uint32_t task_key, uint32_t stage) {
    std::lock_guard lock(registrations_mutex);
    registrations.push_back({target_queue, message, task_key, stage});
}

void fire_task_messages(uint32_t task_key, uint32_t stage) {
    std::lock_guard lock(registrations_mutex);
    // Compacts in place: keep marks where the next survivor goes. From A, B, C with B matching, C
    // moves into B's place and the erase drops the tail.
    auto keep = registrations.begin();
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->task_key == task_key && it->stage == stage) {
            // Sent with requeue set, so a full target queue delays the message instead of losing
            // it.
            enqueue_external_message(it->target_queue, it->message, false, true);
        } else {
            *keep++ = *it;
        }
    }
    registrations.erase(keep, registrations.end());
}

} // namespace vireomodern
