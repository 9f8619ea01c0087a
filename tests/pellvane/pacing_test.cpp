// Frame pacing: the refresh count from the environment and the wait on the VI counter.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/mesgqueue.hpp"

namespace {

// Checks how frames are held to a number of screen refreshes, from parsing the setting to waiting
// and yielding. The pacing tests put a counter in guest memory and pass a yield callback that
// moves it on, so the number of callbacks shows exactly how long a wait lasted. Pacing remembers
// the counter between calls, so each of those tests resets it first. The yield test instead checks
// that a message queued from outside reaches a guest queue.
TEST(Pacing, RefreshCountFromTheEnvironment) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {{nullptr, 2},
                          {"1", 1},
                          {"6", 6},
                          {"3", 3},
                          {"7", 2},
                          {"0", 2},
                          {"abc", 2},
                          {"-5", 2},
                          {"", 2},
                          {"2x", 2},
                          {"99999999999999999999", 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(pellvane::parse_frame_refreshes(c.text), c.expected) << (c.text ? c.text : "(unset)");
    }
}

struct Counter {
    uint32_t step = 1;
    int yields = 0;
};

// Plays the part of time passing: a wait sees the counter move only because this callback adds to
// it.
void advance(uint8_t* rdram, void* user) {
    auto* counter = static_cast<Counter*>(user);
    counter->yields++;
    tavrin::write_u32(rdram, pellvane::vi_counter_address,
                      tavrin::read_u32(rdram, pellvane::vi_counter_address) + counter->step);
}

TEST(Pacing, WaitsForTheCounterToMoveOnByN) {
    tavrin::GuestMemory memory;
    ASSERT_TRUE(memory);
    uint8_t* rdram = memory.get();
    pellvane::reset_frame_pacing();
    Counter counter;
    tavrin::write_u32(rdram, pellvane::vi_counter_address, 100);
    pellvane::pace_frame(rdram, 2, advance, &counter);
    EXPECT_EQ(counter.yields, 0); // the first call only remembers

    pellvane::pace_frame(rdram, 2, advance, &counter);
    EXPECT_EQ(counter.yields, 2);
    EXPECT_EQ(tavrin::read_u32(rdram, pellvane::vi_counter_address), 102u);

    // The game was slow: three refreshes passed already, no wait.
    tavrin::write_u32(rdram, pellvane::vi_counter_address, 105);
    // Compares 105 with the remembered 102: three refreshes are at least two, so the callback is
    // not run.
    pellvane::pace_frame(rdram, 2, advance, &counter);
    EXPECT_EQ(counter.yields, 2);

    // One refresh per frame.
    pellvane::pace_frame(rdram, 1, advance, &counter);
    // One more yield shows that the late frame set the mark to 105. Had it been set to 102 + 2 =
    // 104, the counter would already be one past it and no wait would follow.
    EXPECT_EQ(counter.yields, 3);
}

TEST(Pacing, CounterWrapsAround) {
    tavrin::GuestMemory memory;
    ASSERT_TRUE(memory);
    uint8_t* rdram = memory.get();
    pellvane::reset_frame_pacing();
    Counter counter;
    tavrin::write_u32(rdram, pellvane::vi_counter_address, 0xFFFFFFFFu);
    pellvane::pace_frame(rdram, 3, advance, &counter);
    // Three steps take 0xFFFFFFFF to 2. The elapsed count has to be an unsigned difference:
    // testing the counter against a wrapped target of 2 would end the wait at once.
    pellvane::pace_frame(rdram, 3, advance, &counter);
    EXPECT_EQ(counter.yields, 3);
    EXPECT_EQ(tavrin::read_u32(rdram, pellvane::vi_counter_address), 2u);
}

} // namespace

namespace {

TEST(Yield, AppliesAPendingExternalMessage) {
    // In a child: the runtime's channel and quit flag are process-wide.
    const auto result = tavrin::testing::run_in_child([] {
        tavrin::GuestMemory memory;
        uint8_t* rdram = memory.get();
        const uint32_t queue = 0x80300000, ring = 0x80300100;
        vireomodern::create_mesg_queue(rdram, queue, ring, 4);
        vireomodern::enqueue_external_message(queue, 42, false, true);
        tavrin_context ctx{};
        pellvane_yield(rdram, &ctx);
        if (tavrin::read_u32(rdram, queue + vireomodern::os_mesg_queue::validCount) != 1) _exit(3);
        if (tavrin::read_u32(rdram, ring) != 42) _exit(4);
        // Nothing pending: the wait ends on its own.
        pellvane_yield(rdram, &ctx);
        // Still one message: the first yield used up the pending entry, so the second does not
        // deliver it again.
        if (tavrin::read_u32(rdram, queue + vireomodern::os_mesg_queue::validCount) != 1) _exit(5);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

} // namespace
