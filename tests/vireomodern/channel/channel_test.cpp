/*
 * Exercises a process-wide message channel that several threads fill through
 * enqueue_external_message() and the test thread empties with try_take() and wait_take().
 * Registered task messages are held back until fire_task_messages() names their key and stage, and
 * then arrive through the same channel.
 */
#include "vireomodern/external_messages.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using vireomodern::QueuedMessage;
namespace channel = vireomodern::external_channel;

namespace {
// The channel outlives each test, so both start by discarding whatever an earlier one left behind.
void drain() {
    QueuedMessage m;
    while (channel::try_take(m)) {
    }
}
} // namespace

TEST(ExternalChannel, ManyProducersLoseNothingAndKeepEachProducersOrder) {
    drain();
    constexpr uint32_t producers = 6, per_producer = 5000;
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < producers; p++) {
        threads.emplace_back([p] {
            for (uint32_t i = 0; i < per_producer; i++)
                vireomodern::enqueue_external_message(p, i, false, true);
        });
    }
    std::vector<uint32_t> next(producers, 0);
    uint32_t received = 0;
    while (received < producers * per_producer) {
        QueuedMessage m;
        ASSERT_TRUE(channel::wait_take(m, 5'000'000)) << "lost a message";
        ASSERT_LT(m.target_queue, producers);
        // Producers may interleave freely, but each one's numbers must arrive as 0, 1, 2 and so
        // on; a gap, repeat or swap breaks the match.
        EXPECT_EQ(m.message, next[m.target_queue]++);
        received++;
    }
    for (auto& t : threads)
        t.join();
    QueuedMessage extra;
    EXPECT_FALSE(channel::try_take(extra));
    EXPECT_FALSE(channel::wait_take(extra, 1000));
}

TEST(ExternalChannel, TaskMessagesFireOnceForTheirKeyAndStageInRegistrationOrder) {
    drain();
    vireomodern::register_task_message(0x80100000, 1, 7, 0);
    vireomodern::register_task_message(0x80100000, 2, 7, 1);
    vireomodern::register_task_message(0x80100018, 3, 7, 0);
    vireomodern::register_task_message(0x80100018, 4, 8, 0);

    // Matches messages 1 and 3, across two targets; 2 has another stage and 4 another key.
    vireomodern::fire_task_messages(7, 0);
    QueuedMessage m;
    ASSERT_TRUE(channel::try_take(m));
    EXPECT_EQ(m.message, 1u);
    EXPECT_EQ(m.target_queue, 0x80100000u);
    EXPECT_FALSE(m.jam);
    EXPECT_TRUE(m.requeue);
    ASSERT_TRUE(channel::try_take(m));
    EXPECT_EQ(m.message, 3u);
    EXPECT_FALSE(channel::try_take(m));

    vireomodern::fire_task_messages(7, 0); // already removed
    EXPECT_FALSE(channel::try_take(m));
    vireomodern::fire_task_messages(8, 0);
    // Fired after key 8, so message 2 arrives behind 4 although it was registered first.
    vireomodern::fire_task_messages(7, 1);
    ASSERT_TRUE(channel::try_take(m));
    EXPECT_EQ(m.message, 4u);
    ASSERT_TRUE(channel::try_take(m));
    EXPECT_EQ(m.message, 2u);
}
