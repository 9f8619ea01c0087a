// The VI thread: pacing before a game starts, the register snapshot, event messages
// by retrace count, and the registration calls.
#include <gtest/gtest.h>

#include "services.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/events.hpp"

using namespace vireomodern;
using namespace vireomodern::testing;

namespace {

// Lets one tick through and waits until the renderer saw its screen update.
void step(size_t ticks_done_after) {
    // The argument is the total since the clock was reset, not an increment. Two waits are needed
    // because the tick callback and the renderer's log are separate signals, and checks after a
    // step rely on both. A failed ASSERT here leaves only this helper, so the calling test goes
    // on.
    release_ticks(1);
    ASSERT_TRUE(wait_for_vi_ticks(ticks_done_after));
    ASSERT_TRUE(RendererLog::get().wait_for("update_screen", ticks_done_after));
}

constexpr uint32_t vi_queue = 0x80100000;
constexpr uint32_t ai_queue = 0x80100100;

} // namespace

TEST(ViBeforeGame, DummyWorkloadsAlternateAndEveryTickUpdatesTheScreen) {
    ServiceThreads services;
    for (size_t t = 1; t <= 4; t++)
        step(t);
    services.stop();

    std::vector<std::pair<std::string, uint32_t>> seen;
    // The log also holds calls outside this pairing, such as the renderer's creation, so only the
    // two slots under test are kept, in their order.
    for (const auto& c : RendererLog::get().calls()) {
        if (c.slot == "send_dummy_workload" || c.slot == "update_screen") seen.emplace_back(c.slot, c.value);
    }
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"send_dummy_workload", 0x80700000}, {"update_screen", 0},
        {"send_dummy_workload", 0x80725800}, {"update_screen", 0},
        {"send_dummy_workload", 0x80700000}, {"update_screen", 0},
        {"send_dummy_workload", 0x80725800}, {"update_screen", 0},
    };
    EXPECT_EQ(seen, expected);
}

TEST(ViBeforeGame, SnapshotsFollowTheBuiltInModeOneTickLate) {
    ServiceThreads services;
    for (size_t t = 1; t <= 3; t++)
        step(t);
    services.stop();
    const auto screens = RendererLog::get().calls_of("update_screen");
    ASSERT_EQ(screens.size(), 3u);

    // The first tick sends the snapshot of before the first tick: all zeros.
    EXPECT_EQ(screens[0].registers.status, 0u);
    EXPECT_EQ(screens[0].registers.origin, 0u);

    // The second tick sends the state the first one put in place. Its origin is the framebuffer
    // address without the segment bits plus the mode's offset: 0x80700000 and 0x280 give
    // 0x00700280.
    const renderer::ViRegisters r = screens[1].registers;
    EXPECT_EQ(r.status, 0x311Eu);
    EXPECT_EQ(r.origin, 0x00700000u + 0x280u);
    EXPECT_EQ(r.width, 0x140u);
    EXPECT_EQ(r.v_intr, 2u);
    EXPECT_EQ(r.v_current, 0u);
    EXPECT_EQ(r.burst, 0x03E52239u);
    EXPECT_EQ(r.v_sync, 0x20Du);
    EXPECT_EQ(r.h_sync, 0xC15u);
    EXPECT_EQ(r.leap, 0x0C150C15u);
    EXPECT_EQ(r.h_start, 0x006C02ECu);
    EXPECT_EQ(r.v_start, 0x002501FFu);
    EXPECT_EQ(r.v_burst, 0x000E0204u);
    EXPECT_EQ(r.x_scale, 0x200u);
    EXPECT_EQ(r.y_scale, 0x400u);
    // One tick later the origin has moved to the other placeholder buffer, while the offset stays
    // 0x280.
    EXPECT_EQ(screens[2].registers.origin, 0x00725800u + 0x280u);
    // No game: no event messages at all.
    EXPECT_TRUE(drain_external_messages().empty());
}

TEST(ViBuiltInMode, HoldsTheConsoleDefaultWords) {
    // Words 10 to 14 repeat as words 15 to 19. They hold the values that the snapshot test above
    // expects for the origin offset, y_scale, v_start, v_burst and v_intr.
    const uint32_t expected[20] = {0x02000000, 0x311E, 0x140, 0x03E52239, 0x20D,      0xC15,      0x0C150C15,
                                   0x006C02EC, 0x200,  0,     0x280,      0x400,      0x002501FF, 0x000E0204,
                                   2,          0x280,  0x400, 0x002501FF, 0x000E0204, 2};
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(events::builtin_vi_mode[i], expected[i]) << i;
}

struct RetraceCase {
    uint32_t retrace_count;
    std::vector<int> vi_ticks; // ticks (1-based) with a VI message, out of 6
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing parameter instead
// of the raw bytes.
void PrintTo(const RetraceCase& c, std::ostream* os) {
    *os << "retrace count " << c.retrace_count;
}

class ViRetrace : public ::testing::TestWithParam<RetraceCase> {};

// The first message comes on tick 1 and the next ones every retrace_count ticks: a count of 3
// gives ticks 1 and 4, as 7 is past the six stepped here.
TEST_P(ViRetrace, ViMessagesFollowTheCountAndAiComesEveryTick) {
    ServiceThreads services;
    events::vi_set_event(vi_queue, 0x11, GetParam().retrace_count);
    events::set_event_message(events::event_ai, ai_queue, 0x22);
    set_game_started(true);
    std::vector<int> vi_seen;
    for (int t = 1; t <= 6; t++) {
        step(static_cast<size_t>(t));
        // The messages are drained after each step, so whatever is found belongs to tick t.
        const auto messages = drain_external_messages();
        int ai = 0;
        for (const auto& m : messages) {
            EXPECT_FALSE(m.jam);
            EXPECT_FALSE(m.requeue);
            if (m.target_queue == vi_queue) {
                EXPECT_EQ(m.message, 0x11u);
                EXPECT_EQ(ai, 0) << "the VI message comes before the AI message";
                vi_seen.push_back(t);
            } else {
                EXPECT_EQ(m.target_queue, ai_queue);
                EXPECT_EQ(m.message, 0x22u);
                ai++;
            }
        }
        EXPECT_EQ(ai, 1) << "tick " << t;
    }
    EXPECT_EQ(vi_seen, GetParam().vi_ticks);
}

INSTANTIATE_TEST_SUITE_P(Counts, ViRetrace,
                         ::testing::Values(RetraceCase{1, {1, 2, 3, 4, 5, 6}}, RetraceCase{2, {1, 3, 5}},
                                           RetraceCase{3, {1, 4}},
                                           // 0 counts as 1: the VI keeps posting.
                                           RetraceCase{0, {1, 2, 3, 4, 5, 6}}));

TEST(ViRegistration, GameModeSwapBlackAndRepeatLineShapeTheSnapshot) {
    ServiceThreads services;
    set_game_started(true);
    uint8_t* rdram = services.rdram();
    constexpr uint32_t mode = 0x80200000;
    // Apart from the 0 the words are all different, so a register filled from the wrong word
    // shows. Word 1 is the status, word 10 the origin offset and word 14 v_intr.
    const uint32_t words[15] = {0x10,   0x3216, 0x280, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555,
                                0x6666, 0,      0x500, 0x777,  0x888,  0x999,  0xAAA};
    for (uint32_t i = 0; i < 15; i++)
        tavrin::write_u32(rdram, mode + 4 * i, words[i]);

    events::vi_set_mode(rdram, mode);
    events::vi_swap_buffer(0x80300000);
    // A swap changes only the pending buffer; the current one stays 0 until a tick takes it over.
    EXPECT_EQ(events::vi_get_next_framebuffer(), 0x80300000u);
    EXPECT_EQ(events::vi_get_current_framebuffer(), 0u);
    step(1); // the pending state becomes current
    EXPECT_EQ(events::vi_get_current_framebuffer(), 0x80300000u);
    step(2); // its snapshot is sent
    renderer::ViRegisters r = RendererLog::get().calls_of("update_screen").back().registers;
    EXPECT_EQ(r.status, 0x3216u);
    EXPECT_EQ(r.origin, 0x00300000u + 0x500u);
    EXPECT_EQ(r.width, 0x280u);
    EXPECT_EQ(r.v_intr, 0xAAAu);
    EXPECT_EQ(r.burst, 0x1111u);
    EXPECT_EQ(r.h_start, 0x5555u);
    EXPECT_EQ(r.x_scale, 0x6666u);
    EXPECT_EQ(r.y_scale, 0x777u);
    EXPECT_EQ(r.v_start, 0x888u);
    EXPECT_EQ(r.v_burst, 0x999u);

    // Two steps again: the first adopts the flags, the second sends a snapshot with them. The mode
    // was written with 0x5555, 0x500 and 0x777, yet h_start and y_scale become 0 and the origin
    // loses its offset.
    events::vi_black(true);
    events::vi_repeat_line(true);
    step(3);
    step(4);
    r = RendererLog::get().calls_of("update_screen").back().registers;
    EXPECT_EQ(r.h_start, 0u);
    EXPECT_EQ(r.origin, 0x00300000u);
    EXPECT_EQ(r.y_scale, 0u);

    // Clearing both flags has to bring the mode's values back without another vi_set_mode, so the
    // flags must not destroy the registered mode.
    events::vi_black(false);
    events::vi_repeat_line(false);
    step(5);
    step(6);
    r = RendererLog::get().calls_of("update_screen").back().registers;
    EXPECT_EQ(r.h_start, 0x5555u);
    EXPECT_EQ(r.origin, 0x00300500u);
    // A running game gets no placeholder workloads.
    EXPECT_EQ(RendererLog::get().count("send_dummy_workload"), 0u);
}

struct FeatureCase {
    // Each element is a separate vi_set_special_features call, so {0x1, 0x2} makes two calls and
    // {0x3} makes one.
    std::vector<uint32_t> calls;
    uint32_t control;
};

void PrintTo(const FeatureCase& c, std::ostream* os) {
    *os << "control 0x" << std::hex << c.control;
}

class ViSpecialFeatures : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(ViSpecialFeatures, ChangeTheControlWord) {
    ServiceThreads services;
    set_game_started(true);
    uint8_t* rdram = services.rdram();
    constexpr uint32_t mode = 0x80200000;
    for (uint32_t i = 0; i < 20; i++)
        tavrin::write_u32(rdram, mode + 4 * i, events::builtin_vi_mode[i]);
    // Bits 0x4 and 0x10 are set and 0x8 is clear in this word, so setting 0x8 and clearing the
    // other two all show up in the result.
    tavrin::write_u32(rdram, mode + 4, 0x3216); // the mode's own 0x300 bits: 0x200
    events::vi_set_mode(rdram, mode);
    for (uint32_t bits : GetParam().calls)
        events::vi_set_special_features(bits);
    step(1);
    step(2);
    EXPECT_EQ(RendererLog::get().calls_of("update_screen").back().registers.status, GetParam().control);
}

// Results worked from 0x3216: feature 0x1 sets bit 0x8 for 0x321E, 0x8 clears bit 0x4 for 0x3212
// and 0x20 clears bit 0x10 for 0x3206. Feature 0x40 clears 0x300 and sets 0x10000, which gives
// 0x13016.
INSTANTIATE_TEST_SUITE_P(Table, ViSpecialFeatures,
                         ::testing::Values(FeatureCase{{0x1}, 0x321E}, FeatureCase{{0x1, 0x2}, 0x3216},
                                           FeatureCase{{0x4}, 0x3216}, FeatureCase{{0x8}, 0x3212},
                                           FeatureCase{{0x10}, 0x3216}, FeatureCase{{0x20}, 0x3206},
                                           FeatureCase{{0x40}, 0x13016},
                                           // Dither filter off restores the mode's own 0x300 bits.
                                           FeatureCase{{0x40, 0x80}, 0x3216},
                                           // Within one call the bits apply in order: 0x1 then 0x2.
                                           FeatureCase{{0x3}, 0x3216}));

TEST(ViRegistration, EventSevenIsIgnoredAndTheOthersAreKept) {
    ServiceThreads services;
    set_game_started(true);
    events::set_event_message(7, 0x80100300, 0x77);
    events::set_event_message(events::event_ai, ai_queue, 0x22);
    step(1);
    // No VI event is registered here, so the AI message is the only one the tick may post.
    const auto messages = drain_external_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, ai_queue);
}

TEST(ViBeforeGame, RealClockKeepsThePairsAndTheAlternation) {
    // The monotonic clock of the runtime instead of the stepped one: about six ticks.
    ServiceThreads services(false);
    // No credits are released here, since the ticks come from real time.
    ASSERT_TRUE(RendererLog::get().wait_for("update_screen", 6));
    services.stop();
    std::vector<RendererCall> calls;
    for (const auto& c : RendererLog::get().calls())
        if (c.slot == "send_dummy_workload" || c.slot == "update_screen") calls.push_back(c);
    ASSERT_GE(calls.size(), 12u);
    uint32_t expected_fb = 0x80700000;
    // An odd call at the end has no partner and is skipped; with 12 or more calls at least six
    // pairs are checked.
    for (size_t i = 0; i + 1 < calls.size(); i += 2) {
        ASSERT_EQ(calls[i].slot, "send_dummy_workload") << i;
        EXPECT_EQ(calls[i].value, expected_fb) << i;
        ASSERT_EQ(calls[i + 1].slot, "update_screen") << i;
        expected_fb = expected_fb == 0x80700000 ? 0x80725800 : 0x80700000;
    }
    EXPECT_GE(events::vi_tick_count(), 6u);
}
