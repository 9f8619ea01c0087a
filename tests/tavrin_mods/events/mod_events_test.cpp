// Events triggered by mod code: every callback starts from the triggering registers, the
// context is restored after each one, callbacks run in load order, and an index past the
// table ends the program with a message.
#include "tavrin/mods/mod_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/test_mods.hpp"

using namespace tavrin::mods;
using namespace tavrin::mods::testing;

namespace {

// Each callback logs its name and the a0 it reads here, so one comparison checks both the order of
// the calls and the registers they started from. The fixture empties this log and resets the event
// table before each test; memory is not cleared.
std::vector<std::string> calls;
uint8_t memory[16];

// Changes an integer register, a floating-point register and memory, so a test can tell what is
// put back (a0, f0) from what stays (memory[0]).
void first(uint8_t* rdram, tavrin_context* ctx) {
    calls.push_back("first a0=" + std::to_string(ctx->r4));
    ctx->r4 = 99;
    ctx->f0.d = 2.5;
    rdram[0] = 7; // memory written by a callback stays
}
void second(uint8_t*, tavrin_context* ctx) {
    calls.push_back("second a0=" + std::to_string(ctx->r4));
    ctx->r2 = 1234;
}

class ModEvents : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        reset_events();
    }
    void TearDown() override { reset_events(); }
};

TEST_F(ModEvents, CallbacksStartFromTheTriggeringRegisters) {
    set_event_count(3);
    register_event_callback(1, 0, &first);
    register_event_callback(1, 0, &second);
    tavrin_context ctx{};
    ctx.r4 = 5;
    ctx.r2 = 77;
    // If the 99 that first leaves in a0 leaked, second would log a0=99 instead of a0=5.
    tavrin_trigger_event(memory, &ctx, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first a0=5", "second a0=5"}));
    EXPECT_EQ(ctx.r4, 5u);
    EXPECT_EQ(ctx.r2, 77u);
    EXPECT_EQ(ctx.f0.d, 0.0);
    EXPECT_EQ(memory[0], 7);

    calls.clear();
    tavrin_trigger_event(memory, &ctx, 2); // no callbacks, last index
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ctx.r4, 5u);
}

TEST_F(ModEvents, CallbacksRunInLoadOrderAndKeepTheirOrderWithinAMod) {
    TestApp app;
    write_mod_folder(app.mods / "a", manifest("a"));
    write_mod_folder(app.mods / "b", manifest("b"));
    app.scan();
    ModContext& c = app.context();
    c.move_mod_in_order("", "b", 0);
    // Callbacks are registered under a mod's index, so the indexes are looked up by id rather than
    // assumed.
    size_t a = 0, b = 0;
    for (size_t i = 0; i < c.mod_count(); ++i)
        (c.get_mod_id(i) == "a" ? a : b) = i;
    set_event_count(1);
    register_event_callback(0, a, &first);
    register_event_callback(0, b, &second);
    register_event_callback(0, a, &second);
    register_event_callback(0, b, &first);
    // Groups the callbacks by mod, b before a, and keeps the registration order inside each: b's
    // second and first, then a's first and second.
    sort_event_callbacks(c);
    tavrin_context ctx{};
    tavrin_trigger_event(memory, &ctx, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"second a0=0", "first a0=0", "first a0=0", "second a0=0"}));

    set_event_count(0);
    EXPECT_EQ(get_event_count(), 0u);
}

TEST_F(ModEvents, AnIndexPastTheTableEndsTheProgram) {
    set_event_count(2);
    // The trigger ends its process, so it runs in a child whose exit code and output can be
    // checked. With two events the last valid index is 1, and 2 is the first bad one.
    const auto result = tavrin::testing::run_in_child([] {
        tavrin_context ctx{};
        tavrin_trigger_event(memory, &ctx, 2);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "Event 2 triggered, but only 2 events have been registered!\n");
    EXPECT_NE(result.err.find("Encountered an error with loaded mods: event index out of bounds"),
              std::string::npos);
    EXPECT_NE(result.err.find("tavrin_trigger_event"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("mod_events"), std::string::npos) << result.err;
}

} // namespace
