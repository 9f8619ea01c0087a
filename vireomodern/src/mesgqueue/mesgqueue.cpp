#include "vireomodern/mesgqueue.hpp"

#include <vector>

#include "tavrin/guest_memory.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/threads.hpp"

namespace vireomodern {

namespace {

namespace q = os_mesg_queue;

// How long a console thread that found only messages for full queues waits for
// something else before it posts them again (microseconds).
constexpr int64_t kept_message_backoff_us = 1000;

int32_t field(const uint8_t* rdram, uint32_t queue, uint32_t offset) {
    return static_cast<int32_t>(tavrin::read_u32(rdram, queue + offset));
}
void set_field(uint8_t* rdram, uint32_t queue, uint32_t offset, int32_t value) {
    tavrin::write_u32(rdram, queue + offset, static_cast<uint32_t>(value));
}

// Ring position modulo the capacity; a ring without slots has only position 0.
int32_t wrap(int32_t position, int32_t count) {
    if (count <= 0) return 0;
    const int32_t r = position % count;
    return r < 0 ? r + count : r;
}

bool is_full(const uint8_t* rdram, uint32_t queue) {
    return field(rdram, queue, q::validCount) >= field(rdram, queue, q::msgCount);
}

// Stores a message into a queue that is not full and makes its first waiting receiver
// ready (no switch).
void store_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam) {
    const int32_t count = field(rdram, queue, q::msgCount);
    const int32_t valid = field(rdram, queue, q::validCount);
    int32_t slot;
    if (jam) {
        slot = wrap(field(rdram, queue, q::first) + count - 1, count);
        set_field(rdram, queue, q::first, slot);
    } else {
        slot = wrap(field(rdram, queue, q::first) + valid, count);
    }
    const uint32_t ring = tavrin::read_u32(rdram, queue + q::msg);
    tavrin::write_u32(rdram, ring + static_cast<uint32_t>(slot) * 4, message);
    set_field(rdram, queue, q::validCount, valid + 1);
    if (!thread_queue_empty(rdram, queue + q::mtqueue)) {
        ready_thread(rdram, thread_queue_pop(rdram, queue + q::mtqueue));
    }
}

// True when the message went into its queue; false when the queue was full.
bool apply_external(uint8_t* rdram, const QueuedMessage& m) {
    if (is_full(rdram, m.target_queue)) return false;
    store_message(rdram, m.target_queue, m.message, m.jam);
    return true;
}

// Waits for one message and applies it. A message for a full queue that is to be kept
// cannot go in before a console thread receives from that queue, and none will run
// before some other message arrives: so wait a little for another one before posting
// it again, instead of taking it straight back in a busy loop.
bool wait_and_apply(uint8_t* rdram, int64_t timeout_us) {
    QueuedMessage m;
    if (!external_channel::wait_take(m, timeout_us)) return false;
    if (apply_external(rdram, m) || !m.requeue) return true;
    QueuedMessage other;
    const bool other_kept = external_channel::wait_take(other, kept_message_backoff_us) &&
                            !apply_external(rdram, other) && other.requeue;
    enqueue_external_message(m);
    if (other_kept) enqueue_external_message(other);
    return true;
}

} // namespace

void create_mesg_queue(uint8_t* rdram, uint32_t queue, uint32_t ring, int32_t capacity) {
    tavrin::write_u32(rdram, queue + q::mtqueue, 0);
    tavrin::write_u32(rdram, queue + q::fullqueue, 0);
    set_field(rdram, queue, q::validCount, 0);
    set_field(rdram, queue, q::first, 0);
    set_field(rdram, queue, q::msgCount, capacity);
    tavrin::write_u32(rdram, queue + q::msg, ring);
}

int32_t send_message(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block) {
    if (!is_game_thread()) {
        enqueue_external_message(queue, message, jam, false);
        return mesg_ok;
    }
    dequeue_external_messages(rdram);
    int32_t result = mesg_ok;
    while (is_full(rdram, queue)) {
        if (!block) {
            result = mesg_fail;
            break;
        }
        thread_queue_insert(rdram, queue + q::fullqueue, current_thread());
        run_next_thread_and_wait(rdram);
    }
    if (result == mesg_ok) store_message(rdram, queue, message, jam);
    check_preemption(rdram);
    return result;
}

int32_t receive_message(uint8_t* rdram, uint32_t queue, uint32_t destination, bool block) {
    dequeue_external_messages(rdram);
    int32_t result = mesg_ok;
    while (field(rdram, queue, q::validCount) <= 0) {
        if (!block) {
            result = mesg_fail;
            break;
        }
        thread_queue_insert(rdram, queue + q::mtqueue, current_thread());
        run_next_thread_and_wait(rdram);
    }
    if (result == mesg_ok) {
        const int32_t count = field(rdram, queue, q::msgCount);
        const int32_t first = field(rdram, queue, q::first);
        if (destination != 0) {
            const uint32_t ring = tavrin::read_u32(rdram, queue + q::msg);
            tavrin::write_u32(rdram, destination,
                              tavrin::read_u32(rdram, ring + static_cast<uint32_t>(wrap(first, count)) * 4));
        }
        set_field(rdram, queue, q::first, wrap(first + 1, count));
        set_field(rdram, queue, q::validCount, field(rdram, queue, q::validCount) - 1);
        if (!thread_queue_empty(rdram, queue + q::fullqueue)) {
            ready_thread(rdram, thread_queue_pop(rdram, queue + q::fullqueue));
        }
    }
    check_preemption(rdram);
    return result;
}

void dequeue_external_messages(uint8_t* rdram) {
    // Only what is pending now: producers that keep posting cannot hold the caller here.
    size_t budget = external_channel::pending();
    std::vector<QueuedMessage> kept;
    QueuedMessage m;
    while (budget-- > 0 && external_channel::try_take(m)) {
        if (!apply_external(rdram, m) && m.requeue) kept.push_back(m);
    }
    for (const QueuedMessage& k : kept)
        enqueue_external_message(k);
}

void wait_for_external_message(uint8_t* rdram) {
    wait_and_apply(rdram, -1);
}

bool wait_for_external_message_timed(uint8_t* rdram, uint32_t milliseconds) {
    return wait_and_apply(rdram, static_cast<int64_t>(milliseconds) * 1000);
}

} // namespace vireomodern
