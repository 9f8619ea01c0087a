// The Gfx thread: graphics tasks and their completion messages, configuration changes,
// screen updates under a slow renderer, set-up failures and shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "services.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/events.hpp"
#include "vireomodern/gfx_actions.hpp"

using namespace vireomodern;
using namespace vireomodern::testing;
using ::testing::HasSubstr;

namespace {

constexpr uint32_t sp_queue = 0x80100000;
constexpr uint32_t dp_queue = 0x80100100;
constexpr uint32_t task_queue = 0x80100200;
constexpr uint32_t task_address = 0x80010000;
constexpr uint32_t display_list = 0x80123400;

// Fills all 16 words with distinct values before setting the two that matter, so a field copied
// from the wrong offset is noticed. Word 1 is 0x1001 and word 15 is 0x100F, which the test reads
// back as flags and yield_data_size.
void write_task(uint8_t* rdram, uint32_t address, uint32_t type) {
    for (uint32_t i = 0; i < 16; i++)
        tavrin::write_u32(rdram, address + 4 * i, 0x1000 + i);
    tavrin::write_u32(rdram, address, type);
    tavrin::write_u32(rdram, address + 48, display_list); // data_ptr
}

renderer::GraphicsConfig config_with_resolution(int32_t res) {
    renderer::GraphicsConfig c;
    c.res_option = res;
    return c;
}

} // namespace

TEST(GfxThread, GraphicsTaskPostsSpBeforeTheDisplayListAndDpAfterWithTaskStages) {
    // The options are process-wide, so each test starts from the defaults instead of the settings
    // an earlier one left.
    fake_renderer_options() = FakeRendererOptions{};
    std::vector<QueuedMessage> before_dl;
    // Runs inside the renderer's send_dl call and takes whatever has been posted up to then. That
    // splits the messages into those sent before the display list and those sent after it.
    fake_renderer_options().on_send_dl = [&](const OSTask&) { before_dl = drain_external_messages(); };
    ServiceThreads services;
    events::set_event_message(events::event_sp, sp_queue, 1);
    events::set_event_message(events::event_dp, dp_queue, 2);
    // The last argument is the stage: 0 is expected before the display list, 1 and 2 after it,
    // behind the DP message.
    register_task_message(task_queue, 10, display_list, 0);
    register_task_message(task_queue, 11, display_list, 1);
    register_task_message(task_queue, 12, display_list, 2);
    register_task_message(task_queue, 99, display_list + 8, 0); // another task's: stays

    write_task(services.rdram(), task_address, os_task_type_graphics);
    events::submit_rsp_task(services.rdram(), task_address);
    // The action holds a copy: the game may reuse its record at once.
    tavrin::write_u32(services.rdram(), task_address + 4, 0xDEAD);
    ASSERT_TRUE(RendererLog::get().wait_for("send_dl", 1));
    // send_dl being logged does not mean that the later messages are out yet, so the test asks for
    // three of them before it stops the threads.
    const auto after_dl = take_external_messages(3);
    services.stop();

    // before_dl is filled on another thread and is read only after stop().
    ASSERT_EQ(before_dl.size(), 2u);
    EXPECT_EQ(before_dl[0].target_queue, sp_queue);
    EXPECT_EQ(before_dl[0].message, 1u);
    EXPECT_TRUE(before_dl[0].requeue);
    EXPECT_FALSE(before_dl[0].jam);
    EXPECT_EQ(before_dl[1].message, 10u);
    ASSERT_EQ(after_dl.size(), 3u);
    EXPECT_EQ(after_dl[0].target_queue, dp_queue);
    EXPECT_EQ(after_dl[0].message, 2u);
    EXPECT_TRUE(after_dl[0].requeue);
    EXPECT_EQ(after_dl[1].message, 11u);
    EXPECT_EQ(after_dl[2].message, 12u);
    // Message 99 was registered for a different display list, so it must not have been posted.
    EXPECT_TRUE(drain_external_messages().empty());

    const OSTask task = RendererLog::get().calls_of("send_dl").at(0).task;
    EXPECT_EQ(task.type, 1u);
    EXPECT_EQ(task.flags, 0x1001u);
    EXPECT_EQ(task.data_ptr, display_list);
    EXPECT_EQ(task.yield_data_size, 0x100Fu);
}

TEST(GfxThread, RefusedConfigurationIsOfferedAgainAgainstTheLastAccepted) {
    fake_renderer_options() = FakeRendererOptions{};
    renderer::detail::reset_renderer_state();
    renderer::GraphicsConfig developer;
    developer.developer_mode = true;
    renderer::set_graphics_config(developer);
    // Without this, the first configuration would also reach the renderer as an update and shift
    // the numbering of the calls counted below.
    events::reset_event_state(); // drop the queued action: only the value matters here
    ServiceThreads services;
    ASSERT_TRUE(RendererLog::get().wait_for("create", 1));
    EXPECT_TRUE(RendererLog::get().calls_of("create")[0].developer_mode);

    auto& log = RendererLog::get();
    fake_renderer_options().accept_config = false;
    renderer::set_graphics_config(config_with_resolution(1));
    // Each change is awaited before the next is made. The accept_config switch therefore applies
    // to exactly the intended calls, and each configuration produces its own entry.
    ASSERT_TRUE(log.wait_for("update_config", 1));
    renderer::set_graphics_config(config_with_resolution(2));
    ASSERT_TRUE(log.wait_for("update_config", 2));
    fake_renderer_options().accept_config = true;
    renderer::set_graphics_config(config_with_resolution(3));
    ASSERT_TRUE(log.wait_for("update_config", 3));
    renderer::set_graphics_config(config_with_resolution(4));
    ASSERT_TRUE(log.wait_for("update_config", 4));
    services.stop();

    const auto calls = log.calls_of("update_config");
    // Configurations 1 and 2 are refused, so 2 and 3 are still compared with the starting value 0.
    // Configuration 3 is accepted and becomes the old one for 4.
    const int32_t expected_old[4] = {0, 0, 0, 3};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(calls[i].old_config.res_option, expected_old[i]) << i;
        EXPECT_EQ(calls[i].new_config.res_option, i + 1) << i;
    }
}

TEST(GfxThread, ScreenUpdateRecordsTheDisplayRateAndScale) {
    fake_renderer_options() = FakeRendererOptions{};
    fake_renderer_options().display_framerate = 144;
    fake_renderer_options().resolution_scale = 2.5f;
    ServiceThreads services;
    // 60 and 1.0 are the values in force until the first screen update replaces them.
    EXPECT_EQ(get_display_refresh_rate(), 60u);
    EXPECT_EQ(get_resolution_scale(), 1.0f);
    release_ticks(1);
    ASSERT_TRUE(RendererLog::get().wait_for("update_screen", 1));
    // The wait only shows that update_screen was called. Stopping the threads first lets the Gfx
    // thread finish storing the rate and scale before they are read.
    services.stop();
    EXPECT_EQ(get_display_refresh_rate(), 144u);
    EXPECT_EQ(get_resolution_scale(), 2.5f);
}

TEST(GfxThread, ShutdownWaitsForTheRuntimeThenEndsTheRenderer) {
    fake_renderer_options() = FakeRendererOptions{};
    ServiceThreads services(true, [] {
        RendererCall marker;
        // The marker goes into the same log as the renderer calls, so its position shows when the
        // runtime's turn came.
        marker.slot = "shutdown semaphore";
        RendererLog::get().record(marker);
    });
    services.stop();
    std::vector<std::string> tail;
    for (const auto& c : RendererLog::get().calls())
        tail.push_back(c.slot);
    // No ticks are released, so no screen update appears. The marker has to stand before
    // "shutdown": the renderer may not be ended until the runtime hook has run.
    EXPECT_EQ(tail, (std::vector<std::string>{"create", "shutdown semaphore", "shutdown", "destroy"}));
}

TEST(GfxThread, SlowRendererGetsTheNewestRegistersWithoutABacklog) {
    fake_renderer_options() = FakeRendererOptions{};
    // Each update takes 150 ms, so that ticks can arrive faster than the renderer handles them.
    fake_renderer_options().update_screen_time = std::chrono::milliseconds(150);
    ServiceThreads services;
    set_game_started(true);
    events::vi_swap_buffer(0x80400000);
    release_ticks(6);
    ASSERT_TRUE(wait_for_vi_ticks(6));
    // Let the renderer finish what is queued.
    size_t seen = 0;
    // Finished when the count has not moved for 200 ms and the queue is empty. The interval is
    // longer than one 150 ms update, so an update in progress is not mistaken for the end. The
    // loop gives up after 100 x 200 ms = 20 s.
    for (int i = 0; i < 100; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t now = RendererLog::get().count("update_screen");
        if (now == seen && events::gfx_queue_depth() == 0) break;
        seen = now;
    }
    services.stop();
    const auto screens = RendererLog::get().calls_of("update_screen");
    ASSERT_FALSE(screens.empty());
    // Six ticks must lead to fewer than six updates; one update per tick would be the backlog this
    // test rules out.
    EXPECT_LT(screens.size(), 6u);
    // Skipping updates must not lose the newest state: the last one carries the swapped buffer as
    // a physical address, 0x80400000 becoming 0x00400000, plus an offset of 0x280.
    EXPECT_EQ(screens.back().registers.origin, 0x00400000u + 0x280u);
}

struct SetupFailure {
    uint32_t code;
    const char* text; // after the start-up prefix; empty: no message
};

void PrintTo(const SetupFailure& f, std::ostream* os) {
    *os << "code " << f.code;
}

class GfxSetupFailure : public ::testing::TestWithParam<SetupFailure> {};

TEST_P(GfxSetupFailure, EndsThroughTheFatalPathWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SetupFailure failure = GetParam();
    // Constructing ServiceThreads is enough to reach the failure, so the statement does nothing
    // more. The output must hold the message for the code, the general renderer error and the exit
    // line.
    EXPECT_EXIT(
        {
            fake_renderer_options() = FakeRendererOptions{};
            fake_renderer_options().valid = false;
            fake_renderer_options().setup_result = static_cast<renderer::SetupResult>(failure.code);
            ServiceThreads services;
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(
            HasSubstr(std::string(*failure.text ? "An error has been encountered on startup: " : "") +
                      failure.text),
            HasSubstr("Failed to initialize the renderer"),
            HasSubstr("Exiting with exit status '1'. Function init_events")));
}

// Codes 1 to 4 have texts of their own. Code 9 is outside that range and 0 is the success value,
// combined here with a renderer that reports itself invalid; both get the general text with the
// number in it.
INSTANTIATE_TEST_SUITE_P(
    Codes, GfxSetupFailure,
    ::testing::Values(
        SetupFailure{
            1, "Failed to load dynamic libraries. Make sure the DLLs are next to the tavrin executable."},
        SetupFailure{2, "Vulkan is not supported on this platform. Please select a different graphics API."},
        SetupFailure{
            3, "Unable to initialize Vulkan.\nPlease make sure your GPU drivers and your OS are up to date."},
        SetupFailure{4, "Unable to find compatible graphics device."},
        SetupFailure{0, "The renderer could not be set up (result 0)."},
        SetupFailure{9, "The renderer could not be set up (result 9)."}),
    [](const auto& info) { return "code_" + std::to_string(info.param.code); });

TEST(GfxThreadDeath, MissingRenderCallbackIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Calls init_events directly, after clearing the render callbacks. The error has to name the
    // missing callback, so that a host can tell which one it forgot to register.
    EXPECT_EXIT(
        {
            renderer::set_callbacks({});
            events::set_runtime_hooks(stepped_clock_hooks());
            SmallGuestMemory memory;
            events::init_events(memory.rdram(), nullptr);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(
            HasSubstr("[Error] The mandatory render callback `create_render_context` was not registered"),
            HasSubstr("Function create_render_context")));
}

TEST(GfxActions, VariantOrderAndQueueCapacity) {
    // index() follows the order in which the variant lists its alternatives, so reordering them
    // fails here.
    EXPECT_EQ(events::GfxAction(events::SpTaskAction{}).index(), 0u);
    EXPECT_EQ(events::GfxAction(events::ScreenUpdateAction{}).index(), 1u);
    EXPECT_EQ(events::GfxAction(events::UpdateConfigAction{}).index(), 2u);
    EXPECT_EQ(events::GfxAction(events::DummyWorkloadAction{}).index(), 3u);
    EXPECT_EQ(events::gfx_queue_initial_capacity, 192u);
}
