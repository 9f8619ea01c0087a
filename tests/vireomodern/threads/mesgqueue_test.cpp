// Message queues: the ring, blocking and non-blocking send, jam and receive, the order
// in which waiting threads wake, and external messages for full queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "scenario.hpp"
#include "vireomodern/external_messages.hpp"

using namespace vireomodern;
namespace sc = scenario;

namespace {

using sc::expect_log;
using sc::rd;

// The queue record's fields and its ring as text: "valid/first/count [ring words]".
std::string show(int q) {
    const uint32_t base = sc::queue(q);
    std::string text = std::to_string(static_cast<int32_t>(rd(base + 8))) + "/" +
                       std::to_string(static_cast<int32_t>(rd(base + 12))) + "/" +
                       std::to_string(static_cast<int32_t>(rd(base + 16))) + " [";
    const int32_t count = static_cast<int32_t>(rd(base + 16));
    for (int32_t i = 0; i < count; i++)
        text += (i ? "," : "") + std::to_string(rd(rd(base + 20) + 4u * i));
    return text + "]";
}

// Calls a message replacement with (queue, value, flag) and returns v0 as text.
std::string call(tavrin_func_t* f, uint32_t queue, uint32_t value, uint32_t flag) {
    tavrin_context ctx{};
    ctx.r2 = 12345;
    ctx.r4 = tavrin::guest_vram_register(queue - 0x80000000u);
    ctx.r5 = value >= 0x80000000u ? tavrin::guest_vram_register(value - 0x80000000u) : value;
    ctx.r6 = flag;
    f(sc::rdram, &ctx);
    return std::to_string(static_cast<int64_t>(ctx.r2));
}

// Runs `body` as the only console thread (priority 10) of a scenario.
tavrin::testing::ChildResult single_thread(tavrin_func_t* body) {
    return sc::run([body] {
        sc::create(0, sc::define(0, body), 10);
        start_thread(sc::rdram, sc::thread(0));
    });
}

TEST(MesgQueue, CreateSendJamAndReceiveKeepTheRingInOrder) {
    auto r = single_thread([](uint8_t* rdram, tavrin_context*) {
        tavrin::write_u32(rdram, sc::queue(0) + 8, 0xDEAD); // stale record contents
        tavrin_context ctx{};
        ctx.r4 = tavrin::guest_vram_register(sc::queue(0) - 0x80000000u);
        ctx.r5 = tavrin::guest_vram_register(sc::ring(0) - 0x80000000u);
        ctx.r6 = 4;
        osCreateMesgQueue_tavrin(rdram, &ctx);
        sc::note(show(0) + " " + std::to_string(rd(sc::queue(0))) + std::to_string(rd(sc::queue(0) + 4)) +
                 " " + std::to_string(rd(sc::queue(0) + 20) == sc::ring(0)));
        // Jam into an empty ring with first 0 takes the last slot.
        const auto step = [](tavrin_func_t* f, uint32_t value, uint32_t flag) {
            const std::string result = call(f, sc::queue(0), value, flag);
            sc::note(result + " " + show(0));
        };
        step(osJamMesg_tavrin, 1, 0);
        step(osSendMesg_tavrin, 2, 0);
        step(osJamMesg_tavrin, 3, 0);
        step(osSendMesg_tavrin, 4, 1);
        // Full: a flag other than 1 does not block.
        std::string full = call(osSendMesg_tavrin, sc::queue(0), 5, 0);
        full += call(osJamMesg_tavrin, sc::queue(0), 5, 2);
        full += call(osSendMesg_tavrin, sc::queue(0), 5, 0xFFFFFFFF);
        sc::note(full + " " + show(0));
        std::string received;
        const auto receive = [&](uint32_t destination, uint32_t flag) {
            received += call(osRecvMesg_tavrin, sc::queue(0), destination, flag);
            received += ":" + std::to_string(rd(sc::word(0))) + " ";
        };
        for (int i = 0; i < 3; i++)
            receive(sc::word(0), 1);
        // Destination 0 consumes without writing.
        tavrin::write_u32(rdram, sc::word(0), 99);
        receive(0, 1);
        received += call(osRecvMesg_tavrin, sc::queue(0), sc::word(0), 0);
        received += call(osRecvMesg_tavrin, sc::queue(0), sc::word(0), 3);
        sc::note(received + " " + show(0));
        sc::finish();
    });
    EXPECT_EQ(expect_log(r), "0/0/4 [0,0,0,0] 00 1 "
                             "0 1/3/4 [0,0,0,1] "
                             "0 2/3/4 [2,0,0,1] "
                             "0 3/2/4 [2,0,3,1] "
                             "0 4/2/4 [2,4,3,1] "
                             "-1-1-1 4/2/4 [2,4,3,1] "
                             "0:3 0:1 0:2 0:99 -1-1 0/2/4 [2,4,3,1]");
}

TEST(MesgQueue, AQueueWithoutSlotsIsAlwaysFullAndEmpty) {
    auto r = single_thread([](uint8_t* rdram, tavrin_context*) {
        sc::make_queue(0, 0);
        std::string results = call(osSendMesg_tavrin, sc::queue(0), 1, 0);
        results += call(osJamMesg_tavrin, sc::queue(0), 1, 0);
        results += call(osRecvMesg_tavrin, sc::queue(0), sc::word(0), 0);
        sc::note(results);
        enqueue_external_message(sc::queue(0), 7, true, false);
        enqueue_external_message(sc::queue(0), 8, true, true);
        dequeue_external_messages(rdram);
        QueuedMessage kept;
        const bool one = external_channel::try_take(kept);
        QueuedMessage more;
        sc::note(show(0) + " kept " + std::to_string(one) + ":" + std::to_string(kept.message) +
                 std::to_string(external_channel::try_take(more)));
        // A corrupted record (messages counted in a ring without slots) must not divide by zero.
        tavrin::write_u32(rdram, sc::queue(0) + 8, 1);
        const std::string result = call(osRecvMesg_tavrin, sc::queue(0), sc::word(0), 0);
        sc::note(result + " " + show(0));
        sc::finish();
    });
    EXPECT_EQ(expect_log(r), "-1-1-1 0/0/0 [] kept 1:80 0 0/0/0 []");
}

TEST(MesgQueue, SendWakesTheHigherPriorityReceiverFirstAndSwitchesToIt) {
    auto r = sc::run([] {
        sc::define(1, sc::receive_one_and_note);
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::make_queue(0, 4);
            sc::create(1, sc::function(1), 5); // lower than the sender: made ready only
            sc::create(2, sc::function(1), 15);
            sc::create(3, sc::function(1), 5);
            start_thread(rdram, sc::thread(1));
            start_thread(rdram, sc::thread(2));
            start_thread(rdram, sc::thread(3));
            // Let the low ones wait too: drop below them until all three wait.
            set_thread_priority(rdram, 0, 1);
            sc::note(sc::list(sc::queue(0)));
            set_thread_priority(rdram, 0, 10);
            send_message(rdram, sc::queue(0), 1, false, true); // T2 runs at once
            send_message(rdram, sc::queue(0), 2, false, true); // T3 made ready (LIFO among 5s)
            sc::note("M " + sc::list(ready_queue));
            send_message(rdram, sc::queue(0), 3, false, true);
            sc::note("M " + sc::list(ready_queue));
            set_thread_priority(rdram, 0, 1); // both run, the later-readied first, on the oldest message
            sc::finish();
        });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    // Waiters of equal priority: the one that waited last is first in the list.
    EXPECT_EQ(expect_log(r), "[T2,T1,T3] T2:1 M [T1] M [T3,T1] T3:2 T1:3");
}

TEST(MesgQueue, BlockedSendersAndReceiversResumeInTurn) {
    auto r = sc::run([] {
        sc::define(1, [](uint8_t* rdram, tavrin_context* ctx) {
            const uint32_t value = static_cast<uint32_t>(ctx->r4) * 10;
            for (uint32_t i = 0; i < 3; i++)
                send_message(rdram, sc::queue(0), value + i, false, true);
            sc::note("sent" + std::to_string(ctx->r4));
        });
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::make_queue(0, 2);
            sc::create(1, sc::function(1), 20);
            sc::create(2, sc::function(1), 20);
            start_thread(rdram, sc::thread(1)); // fills the queue and waits in the full list
            start_thread(rdram, sc::thread(2));
            sc::note(sc::list(sc::queue(0) + 4) + " " + show(0));
            std::string got;
            for (int i = 0; i < 6; i++) {
                receive_message(rdram, sc::queue(0), sc::word(0), true);
                got += std::to_string(rd(sc::word(0))) + " ";
            }
            sc::note(got + show(0));
            sc::finish();
        });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    // T1 fills both slots and waits; T2 waits in front of it (equal priority, later).
    // Each receive frees a slot for the head of the full list, which runs at once.
    EXPECT_EQ(expect_log(r), "[T2,T1] 2/0/2 [10,11] sent2 sent1 10 11 20 21 22 12 0/0/2 [22,12]");
}

TEST(MesgQueue, ABlockingSendToAFullQueueWithNoOtherThreadEndsTheProcess) {
    auto r = single_thread([](uint8_t* rdram, tavrin_context*) {
        sc::make_queue(0, 1);
        send_message(rdram, sc::queue(0), 1, false, true);
        sc::note("first");
        send_message(rdram, sc::queue(0), 2, false, true);
        sc::note("not reached");
        sc::finish();
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("No threads left to run!\n", 0), 0u) << r.err;
}

TEST(MesgQueue, ExternalMessagesForAFullQueueAreKeptWithRequeueAndDroppedWithout) {
    auto r = single_thread([](uint8_t* rdram, tavrin_context*) {
        sc::make_queue(0, 1);
        send_message(rdram, sc::queue(0), 1, false, true);
        // From a host thread that runs no console code: the send becomes an external
        // message without requeue, and returns 0 at once.
        int32_t from_host = -5;
        std::thread([&] { from_host = send_message(rdram, sc::queue(0), 2, false, true); }).join();
        enqueue_external_message(sc::queue(0), 3, false, true); // as a retrace message
        const std::string before = show(0);
        std::string got;
        for (int i = 0; i < 2; i++) {
            got += std::to_string(receive_message(rdram, sc::queue(0), sc::word(0), false));
            got += ":" + std::to_string(rd(sc::word(0))) + " ";
        }
        // The kept message went in after the first receive made room.
        got += std::to_string(receive_message(rdram, sc::queue(0), sc::word(0), false));
        sc::note(std::to_string(from_host) + " " + before + " " + got + " " +
                 std::to_string(external_channel::pending()));
        sc::finish();
    });
    EXPECT_EQ(expect_log(r), "0 1/0/1 [1] 0:1 0:3 -1 0");
}

TEST(MesgQueue, WaitingForAnExternalMessageKeepsOneForAFullQueueAndTimesOutEmpty) {
    auto r = single_thread([](uint8_t* rdram, tavrin_context*) {
        sc::make_queue(0, 1);
        send_message(rdram, sc::queue(0), 1, false, true);
        std::string text = std::to_string(wait_for_external_message_timed(rdram, 1)); // nothing posted
        enqueue_external_message(sc::queue(0), 2, false, true);
        // Taken, found the queue full, posted again (after a short wait for something else).
        text += std::to_string(wait_for_external_message_timed(rdram, 1000));
        text += " " + std::to_string(external_channel::pending()) + " " + show(0);
        receive_message(rdram, sc::queue(0), sc::word(0), false);
        wait_for_external_message(rdram);
        text += " " + std::to_string(external_channel::pending()) + " " + show(0);
        sc::note(text);
        sc::finish();
    });
    EXPECT_EQ(expect_log(r), "01 1 1/0/1 [1] 0 1/0/1 [2]");
}

TEST(MesgQueue, ASendFromAHostThreadPostsAnExternalMessageWithoutRequeue) {
    tavrin::GuestMemory memory;
    QueuedMessage m;
    while (external_channel::try_take(m)) {
    }
    std::thread([&] {
        EXPECT_EQ(send_message(memory.get(), 0x80300000, 5, false, true), 0);
        EXPECT_EQ(send_message(memory.get(), 0x80300018, 6, true, false), 0);
    }).join();
    ASSERT_TRUE(external_channel::try_take(m));
    EXPECT_EQ(m.target_queue, 0x80300000u);
    EXPECT_EQ(m.message, 5u);
    EXPECT_FALSE(m.jam);
    EXPECT_FALSE(m.requeue);
    ASSERT_TRUE(external_channel::try_take(m));
    EXPECT_EQ(m.target_queue, 0x80300018u);
    EXPECT_TRUE(m.jam);
    EXPECT_FALSE(m.requeue);
    // Nothing was written to guest memory.
    EXPECT_EQ(tavrin::read_u32(memory.get(), 0x80300008), 0u);
}

TEST(MesgQueue, TheIdleLoopAppliesExternalMessagesAndRunsTheThreadTheyWake) {
    auto r = sc::run([] {
        sc::define(1, [](uint8_t* rdram, tavrin_context*) { pause_self(rdram); });
        const uint32_t main = sc::define(0, [](uint8_t* rdram, tavrin_context*) {
            sc::make_queue(0, 1);
            sc::create(1, sc::function(1), 1);
            start_thread(rdram, sc::thread(1));
            send_message(rdram, sc::queue(0), 1, false, true); // full now
            std::thread([] {
                for (uint32_t i = 2; i <= 6; i++)
                    enqueue_external_message(sc::queue(0), i, false, true);
            }).detach();
            std::string got;
            for (int i = 0; i < 6; i++) {
                receive_message(rdram, sc::queue(0), sc::word(0), true);
                got += std::to_string(rd(sc::word(0)));
            }
            // Another host thread's send to the full queue is lost.
            send_message(rdram, sc::queue(0), 7, false, true);
            std::thread([rdram] { send_message(rdram, sc::queue(0), 9, false, true); }).join();
            receive_message(rdram, sc::queue(0), sc::word(0), true);
            got += std::to_string(rd(sc::word(0)));
            got += std::to_string(receive_message(rdram, sc::queue(0), sc::word(0), false));
            sc::note(got);
            sc::finish();
        });
        sc::create(0, main, 10);
        start_thread(sc::rdram, sc::thread(0));
    });
    // Kept messages of one producer may overtake each other while the queue is full;
    // each one arrives exactly once.
    std::string got = expect_log(r);
    ASSERT_EQ(got.size(), 9u) << got;
    EXPECT_EQ(got[0], '1');
    std::string middle = got.substr(1, 5);
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, "23456");
    EXPECT_EQ(got.substr(6), "7-1");
}

} // namespace
