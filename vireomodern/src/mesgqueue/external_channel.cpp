/*
 * Carries messages from threads that may not touch guest queues over to the game threads, which
 * take them out and store them. The channel is created on first use and grows past its initial
 * capacity when enqueue needs room.
 */
#include "vireomodern/external_messages.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace vireomodern {

namespace {

moodycamel::BlockingConcurrentQueue<QueuedMessage>& channel() {
    static moodycamel::BlockingConcurrentQueue<QueuedMessage> queue(192);
    return queue;
}

} // namespace

void enqueue_external_message(const QueuedMessage& message) {
    channel().enqueue(message);
}

void enqueue_external_message(uint32_t target_queue, uint32_t message, bool jam, bool requeue) {
    enqueue_external_message(QueuedMessage{target_queue, message, jam, requeue});
}

namespace external_channel {

bool try_take(QueuedMessage& out) {
    return channel().try_dequeue(out);
}

bool wait_take(QueuedMessage& out, int64_t timeout_us) {
    // A negative timeout waits without limit and so returns true; otherwise false means the
    // microseconds ran out.
    if (timeout_us < 0) {
        channel().wait_dequeue(out);
        return true;
    }
    return channel().wait_dequeue_timed(out, timeout_us);
}

size_t pending() {
    return channel().size_approx();
}

} // namespace external_channel

} // namespace vireomodern
