// The graphics configuration copy, API names and the target frame rate.
#include <gtest/gtest.h>

#include "vireomodern/gfx_actions.hpp"
#include "vireomodern/renderer_context.hpp"

using namespace vireomodern;
using namespace vireomodern::renderer;

// The numbers matter because integers are cast to these enumerations, as the name test below does.
TEST(GraphicsConfig, EnumerationValues) {
    EXPECT_EQ(static_cast<int>(GraphicsApi::Auto), 0);
    EXPECT_EQ(static_cast<int>(GraphicsApi::D3D12), 1);
    EXPECT_EQ(static_cast<int>(GraphicsApi::Vulkan), 2);
    EXPECT_EQ(static_cast<int>(GraphicsApi::Metal), 3);
    EXPECT_EQ(static_cast<uint32_t>(SetupResult::Success), 0u);
    EXPECT_EQ(static_cast<uint32_t>(SetupResult::GraphicsDeviceNotFound), 4u);
}

TEST(GraphicsConfig, ApiNamesBuiltInAndFromTheHost) {
    // Clears any host callback first, since one would replace the built-in names.
    set_callbacks({});
    // 7 and -1 are not enumerators; they must give the fallback text and not index past a name
    // table.
    const std::pair<int, const char*> names[] = {{0, "Auto"},
                                                 {1, "D3D12"},
                                                 {2, "Vulkan"},
                                                 {3, "Metal"},
                                                 {7, "[Unknown graphics API]"},
                                                 {-1, "[Unknown graphics API]"}};
    for (const auto& [api, name] : names)
        EXPECT_EQ(get_graphics_api_name(static_cast<GraphicsApi>(api)), name) << api;

    callbacks_t host;
    host.get_graphics_api_name = [](GraphicsApi api) {
        return "host " + std::to_string(static_cast<int>(api));
    };
    set_callbacks(host);
    // The host's answer wins even for a value that has a built-in name; otherwise this would be
    // "Vulkan".
    EXPECT_EQ(get_graphics_api_name(GraphicsApi::Vulkan), "host 2");
    set_callbacks({});
}

TEST(GraphicsConfig, SetStoresEveryFieldAndQueuesOneConfigurationAction) {
    detail::reset_renderer_state();
    // The queue may already hold actions from other tests, so only the difference is checked.
    const size_t depth = events::gfx_queue_depth();
    GraphicsConfig c;
    // Every numeric field gets a different value, so two fields swapped in the copy would be
    // noticed.
    c.developer_mode = true;
    c.res_option = 1;
    c.wm_option = 2;
    c.hr_option = 3;
    c.api_option = 4;
    c.ar_option = 5;
    c.msaa_option = 6;
    c.rr_option = 7;
    c.hpfb_option = 8;
    c.rr_manual_value = 9;
    c.ds_option = 10;
    set_graphics_config(c);
    EXPECT_TRUE(get_graphics_config().same_values(c));
    EXPECT_EQ(events::gfx_queue_depth(), depth + 1);
    // A copy: changing it does not reach the runtime's.
    GraphicsConfig copy = get_graphics_config();
    copy.res_option = 99;
    EXPECT_EQ(get_graphics_config().res_option, 1);
}

TEST(GraphicsConfig, TargetFramerateByRefreshRateOption) {
    detail::reset_renderer_state();
    detail::set_display_state(144, 1.0f);
    // With a 144 Hz display, option 0 returns the rate passed in (30), 1 the display's rate and 2
    // the manual value. Option 3 is outside that range and falls back to the rate passed in.
    const struct {
        int32_t rr_option;
        int32_t manual;
        uint32_t expected;
    } cases[] = {{0, 240, 30}, {1, 240, 144}, {2, 240, 240}, {3, 240, 30}};
    for (const auto& c : cases) {
        GraphicsConfig config;
        config.rr_option = c.rr_option;
        config.rr_manual_value = c.manual;
        set_graphics_config(config);
        EXPECT_EQ(get_target_framerate(30), c.expected) << c.rr_option;
    }
}
