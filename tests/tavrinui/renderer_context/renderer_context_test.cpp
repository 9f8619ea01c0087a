// The renderer context: the settings mapping and conversions as tables, and its calls into
// the renderer's application through a recorder in place of the application.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "application_recorder.hpp"
#include "child_process.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

using vireomodern::renderer::GraphicsApi;
using vireomodern::renderer::GraphicsConfig;
using vireomodern::renderer::SetupResult;
using UC = Lumo::UserConfiguration;
using tavrinui_testing::Recorder;

// Members are destroyed in reverse order, so the context goes before the call log that its
// recorder writes to. The app pointer does not own the recorder; it is there for tests to change
// answers and inspect settings after construction.
struct Built {
    std::vector<std::string> calls;
    Recorder* app = nullptr;
    std::unique_ptr<tavrinui::renderer::LumoContext> context;
};

// A context over a recorder set up by `prepare` before the context's set-up.
template <typename F> std::unique_ptr<Built> build(F prepare, bool developer_mode = false) {
    // The struct lives on the heap because the factory captures its address and the recorder keeps
    // a pointer to its log; returning the unique_ptr leaves both addresses unchanged.
    auto built = std::make_unique<Built>();
    Built* b = built.get();
    b->context = std::make_unique<tavrinui::renderer::LumoContext>(
        nullptr, nullptr, 2, developer_mode,
        [b, prepare](const Lumo::Application::Core& core,
                     const Lumo::ApplicationConfiguration& configuration) {
            EXPECT_EQ(configuration.appId, "lumo");
            EXPECT_TRUE(configuration.userDirectory.empty());
            EXPECT_TRUE(configuration.detectUserDirectory);
            EXPECT_FALSE(configuration.useConfigurationFile);
            EXPECT_NE(core.header, nullptr);
            EXPECT_NE(core.DPC_TMEM_REG, nullptr);
            // Pointer subtraction counts elements, not bytes, so this pins the distance between
            // the two registers at thirteen elements.
            EXPECT_EQ(core.VI_Y_SCALE_REG - core.VI_STATUS_REG, 13);
            EXPECT_NE(core.rdramReadableSize, nullptr);
            auto recorder = std::make_unique<Recorder>(&b->calls);
            // The raw pointer is taken before ownership leaves with the return value. The prepare
            // step also has to run here, since the context calls setup and reads the answers as
            // soon as it has the application.
            b->app = recorder.get();
            prepare(*recorder);
            return recorder;
        });
    return built;
}

// Renderer state and configuration are process-wide, so they are reset on both sides of each test.
// The graphics tab is created after the resets because the tests look up its options.
class RendererContext : public ::testing::Test {
protected:
    void SetUp() override {
        vireomodern::renderer::detail::reset_renderer_state();
        tavrinui::config::reset_for_tests();
        tavrinui::config::create_graphics_tab("Graphics");
    }
    void TearDown() override {
        tavrinui::config::reset_for_tests();
        vireomodern::renderer::detail::reset_renderer_state();
    }
    static const tavrin::config::Config& graphics() { return tavrinui::config::get_graphics_config(); }
    // Turns an option id into its index, the form the schema's option list and the disabled check
    // take. An unknown id makes at() throw rather than yield a wrong index.
    static size_t option(const char* id) { return graphics().get_config_schema().options_by_id.at(id); }
};

// The multiplier is the resolution factor times the downsample factor, and a downsample option of
// 0 counts as 1. Row {1, 4, 2} gives 2 * 4 = 8.0 with downsample 4, and row {1, 0, -1} gives 2 * 1
// = 2.0. Resolution options other than 0 and 1, here 2 and -3, select window scaling, where the
// downsample option is ignored and the result reads 1. Values of hr outside the known ones, 7 and
// -1, fall back to Original.
TEST(RendererContextTables, SettingsMapping) {
    struct Case {
        int32_t res, ds, hr;
        UC::Resolution resolution;
        double multiplier;
        int32_t downsample;
        UC::AspectRatio ext;
        double ext_target;
    } cases[] = {
        {0, 0, 0, UC::Resolution::Manual, 1.0, 1, UC::AspectRatio::Original, 3.0},
        {0, 3, 1, UC::Resolution::Manual, 3.0, 3, UC::AspectRatio::Manual, 1.7777777777777777},
        {1, 4, 2, UC::Resolution::Manual, 8.0, 4, UC::AspectRatio::Expand, 3.0},
        {1, 1, 7, UC::Resolution::Manual, 2.0, 1, UC::AspectRatio::Original, 3.0},
        {1, 0, -1, UC::Resolution::Manual, 2.0, 1, UC::AspectRatio::Original, 3.0},
        {2, 4, 0, UC::Resolution::WindowIntegerScale, 5.5, 1, UC::AspectRatio::Original, 3.0},
        {-3, 2, 0, UC::Resolution::WindowIntegerScale, 5.5, 1, UC::AspectRatio::Original, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("res " + std::to_string(c.res) + " ds " + std::to_string(c.ds));
        UC config;
        config.resolutionMultiplier = 5.5; // kept by the window-scale case
        config.extAspectTarget = 3.0;      // kept unless hr is 1
        GraphicsConfig g;
        g.res_option = c.res;
        g.ds_option = c.ds;
        g.hr_option = c.hr;
        // These settings are the same in every row, so the matching checks below also show that
        // they do not depend on res, ds or hr.
        g.ar_option = 1;
        g.msaa_option = 2;
        g.rr_option = 2;
        g.rr_manual_value = 144;
        g.hpfb_option = 1;
        tavrinui::renderer::set_application_user_config(config, g);
        EXPECT_EQ(config.resolution, c.resolution);
        EXPECT_EQ(config.resolutionMultiplier, c.multiplier);
        EXPECT_EQ(config.downsampleMultiplier, c.downsample);
        EXPECT_EQ(config.extAspectRatio, c.ext);
        // The comparison is exact, which works because the expected literal 1.7777777777777777 is
        // the double nearest to 16/9.
        EXPECT_EQ(config.extAspectTarget, c.ext_target);
        EXPECT_EQ(config.aspectRatio, UC::AspectRatio::Expand);
        EXPECT_EQ(config.antialiasing, UC::Antialiasing::MSAA4X);
        EXPECT_EQ(config.refreshRate, UC::RefreshRate::Manual);
        EXPECT_EQ(config.refreshRateTarget, 144);
        EXPECT_EQ(config.internalColorFormat, UC::InternalColorFormat::High);
        EXPECT_EQ(config.displayBuffering, 1);
    }
}

TEST(RendererContextTables, Conversions) {
    // Out-of-range colour-format options (the file is user-editable) read as Auto.
    const std::pair<int32_t, int32_t> formats[] = {{0, 2}, {1, 1},  {2, 0},        {3, 3},
                                                   {4, 2}, {-1, 2}, {INT32_MIN, 2}};
    for (auto [option, format] : formats)
        EXPECT_EQ(int32_t(tavrinui::renderer::to_internal_color_format(option)), format) << option;

    // The level counts the doublings reached from 1 without a gap. A mask of 1 | 4 | 8 lacks 2 and
    // stays at 0, 1 | 2 | 8 stops at 1 because 4 is missing, and all four bits give 3. The last
    // row is the intersection of two masks, which leaves 1 | 2 | 4 and so level 2.
    const std::pair<uint32_t, int32_t> masks[] = {
        {0, 0},         {1, 0},         {1 | 4 | 8, 0},     {1 | 2, 1},
        {1 | 2 | 8, 1}, {1 | 2 | 4, 2}, {1 | 2 | 4 | 8, 3}, {(1 | 2 | 4 | 8) & (1 | 2 | 4), 2}};
    for (auto [mask, level] : masks)
        EXPECT_EQ(tavrinui::renderer::compute_max_supported_aa(mask), level) << mask;

    EXPECT_EQ(tavrinui::renderer::to_graphics_api(0), GraphicsApi::D3D12);
    EXPECT_EQ(tavrinui::renderer::to_graphics_api(1), GraphicsApi::Vulkan);
    EXPECT_EQ(tavrinui::renderer::to_graphics_api(2), GraphicsApi::Metal);
    EXPECT_EQ(tavrinui::renderer::to_graphics_api(3), GraphicsApi::Auto);
    // The option numbering is shifted by one against the numbering checked above: 0 is Automatic
    // here but D3D12 there. Values outside the list, 4 and -1, fall back to Automatic, whereas
    // to_graphics_api ends the process on 4.
    const std::pair<int32_t, UC::GraphicsAPI> options[] = {
        {0, UC::GraphicsAPI::Automatic}, {1, UC::GraphicsAPI::D3D12},     {2, UC::GraphicsAPI::Vulkan},
        {3, UC::GraphicsAPI::Metal},     {4, UC::GraphicsAPI::Automatic}, {-1, UC::GraphicsAPI::Automatic}};
    for (auto [option, api] : options)
        EXPECT_EQ(tavrinui::renderer::to_renderer_api(option), api) << option;
    for (uint32_t r = 0; r <= 4; r++)
        EXPECT_EQ(uint32_t(tavrinui::renderer::to_setup_result(r)), r);
}

// Both conversions print a message and exit with code 1, which would end the whole test run, so
// each call is made in a child process whose exit code and error text are compared.
TEST(RendererContextTables, UnknownValuesAreFatal) {
    auto result = tavrin::testing::run_in_child([] { tavrinui::renderer::to_setup_result(5); });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Unhandled `Lumo::Application::SetupResult` ?\n");
    result = tavrin::testing::run_in_child([] { tavrinui::renderer::to_graphics_api(4); });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Unhandled `Lumo::UserConfiguration::GraphicsAPI` ?\n");
}

// The configuration must be stored before build, because the context applies it while it is being
// constructed.
TEST_F(RendererContext, ConstructionAppliesTheRuntimeConfiguration) {
    GraphicsConfig g;
    g.wm_option = 1;
    g.api_option = 2;
    g.res_option = 1;
    g.ds_option = 2;
    vireomodern::renderer::set_graphics_config(g);
    auto b = build(
        [](Recorder& r) {
            r.locations = true;
            r.color_counts = 1 | 2 | 4 | 8;
            r.depth_counts = 1 | 2 | 4;
            r.hdr = true;
        },
        true);
    EXPECT_TRUE(b->context->valid());
    EXPECT_EQ(b->context->get_setup_result(), SetupResult::Success);
    // The chosen API comes from the recorder's api field, left at 1, while the user setting
    // checked below comes from api_option 2. The two numberings differ, yet both values mean
    // Vulkan.
    EXPECT_EQ(b->context->get_chosen_api(), GraphicsApi::Vulkan);
    EXPECT_EQ(b->calls, (std::vector<std::string>{"setup", "setFullScreen 1"}));
    EXPECT_EQ(b->app->user.graphicsAPI, UC::GraphicsAPI::Vulkan);
    EXPECT_TRUE(b->app->user.developerMode);
    // Resolution option 1 gives a factor of 2 and the downsample option doubles it, hence 4.0.
    EXPECT_EQ(b->app->user.resolutionMultiplier, 4.0);
    EXPECT_EQ(b->app->enhancement.presentationMode, 2);
    EXPECT_TRUE(b->app->enhancement.f3dexForceBranch);
    EXPECT_TRUE(b->app->enhancement.texturesScaleLOD);
    // Only counts present in both masks matter: 1 | 2 | 4 | 8 and 1 | 2 | 4 share 1 | 2 | 4, which
    // is level 2.
    EXPECT_EQ(tavrinui::renderer::get_max_supported_msaa(), 2);
    EXPECT_TRUE(tavrinui::renderer::sample_positions_supported());
    EXPECT_TRUE(tavrinui::renderer::high_precision_fb_enabled());
    EXPECT_FALSE(graphics().is_option_disabled(option("msaa_option")));

    // Without sample locations the level is 0 whatever the counts.
    auto plain = build([](Recorder& r) { r.color_counts = r.depth_counts = 1 | 2 | 4 | 8; });
    // The configuration stored at the top still applies, so this second context goes full screen
    // too. Its set-up overwrites the process-wide sample support left by the first, which the
    // following checks read.
    EXPECT_EQ(plain->calls, (std::vector<std::string>{"setup", "setFullScreen 1"}));
    EXPECT_EQ(tavrinui::renderer::get_max_supported_msaa(), 0);
    EXPECT_FALSE(tavrinui::renderer::sample_positions_supported());
    EXPECT_TRUE(graphics().is_option_disabled(option("msaa_option")));
}

TEST_F(RendererContext, HandsTheWindowToTheUiFirst) {
    // No SDL window lies behind this address; the test only compares it as a marker.
    auto* window = reinterpret_cast<SDL_Window*>(uintptr_t(0x1000));
    SDL_Window* seen = nullptr;
    tavrinui::renderer::LumoContext context(
        nullptr, window, 2, false,
        [&](const Lumo::Application::Core& core, const Lumo::ApplicationConfiguration&) {
            // The factory runs inside the context's constructor, so a value read here shows that
            // the window was handed over before the application was made.
            seen = tavrinui::get_program_window();
            EXPECT_EQ(core.window, window);
            // Static so that the log outlives this lambda call; a local vector would leave the
            // recorder holding a dangling pointer.
            static std::vector<std::string> calls;
            return std::make_unique<Recorder>(&calls);
        });
    EXPECT_EQ(seen, window);
    EXPECT_NE(Lumo::getRenderHookInit(), nullptr);
    // Clears the process-wide window so that later tests do not pick up the marker address.
    tavrinui::set_program_window(nullptr);
}

TEST_F(RendererContext, FailedSetupsKeepTheirResultAndApi) {
    for (uint32_t result = 1; result <= 4; result++) {
        auto b = build([result](Recorder& r) {
            r.setup_result = result;
            // Differs from the recorder's default of 1, so the D3D12 result below shows that the
            // API is still read from an application whose setup failed.
            r.api = 0;
        });
        EXPECT_FALSE(b->context->valid()) << result;
        EXPECT_EQ(uint32_t(b->context->get_setup_result()), result);
        EXPECT_EQ(b->context->get_chosen_api(), GraphicsApi::D3D12);
        // A failed setup stops the sequence: no setFullScreen follows, unlike in the successful
        // case.
        EXPECT_EQ(b->calls, std::vector<std::string>{"setup"});
        EXPECT_FALSE(b->context->update_config(GraphicsConfig{}, GraphicsConfig{}));
    }
}

TEST_F(RendererContext, SetupResultAboveFourIsFatal) {
    // The whole construction runs in the child. This first case fails on the setup result; the
    // second leaves that at 0, so it gets as far as converting the API value.
    auto result = tavrin::testing::run_in_child([] { build([](Recorder& r) { r.setup_result = 9; }); });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Unhandled `Lumo::Application::SetupResult` ?\n");
    result = tavrin::testing::run_in_child([] { build([](Recorder& r) { r.api = 7; }); });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Unhandled `Lumo::UserConfiguration::GraphicsAPI` ?\n");
}

// Each row changes one field of a default configuration and lists the calls that follow.
// Resolution, aspect, downsample and msaa pass 1 to updateUserConfig, while window, refresh, api
// and developer pass 0. The window row calls setFullScreen before that update, and the msaa row
// calls updateMultisampling after it.
TEST_F(RendererContext, UpdateConfigCallsWhatChanged) {
    auto b = build([](Recorder&) {});
    GraphicsConfig base;
    struct Case {
        const char* name;
        void (*change)(GraphicsConfig&);
        bool result;
        std::vector<std::string> calls;
    } cases[] = {
        {"equal", [](GraphicsConfig&) {}, false, {}},
        {"window",
         [](GraphicsConfig& g) { g.wm_option = 1; },
         true,
         {"setFullScreen 1", "updateUserConfig 0"}},
        {"msaa",
         [](GraphicsConfig& g) { g.msaa_option = 1; },
         true,
         {"updateUserConfig 1", "updateMultisampling"}},
        {"resolution", [](GraphicsConfig& g) { g.res_option = 2; }, true, {"updateUserConfig 1"}},
        {"aspect", [](GraphicsConfig& g) { g.ar_option = 1; }, true, {"updateUserConfig 1"}},
        {"downsample", [](GraphicsConfig& g) { g.ds_option = 2; }, true, {"updateUserConfig 1"}},
        {"refresh", [](GraphicsConfig& g) { g.rr_option = 2; }, true, {"updateUserConfig 0"}},
        {"api", [](GraphicsConfig& g) { g.api_option = 3; }, true, {"updateUserConfig 0"}},
        {"developer", [](GraphicsConfig& g) { g.developer_mode = true; }, true, {"updateUserConfig 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so it differs from base in that row's field alone.
        GraphicsConfig changed;
        c.change(changed);
        // Drops the calls logged by set-up and by earlier rows.
        b->calls.clear();
        const UC::GraphicsAPI api = b->app->user.graphicsAPI;
        EXPECT_EQ(b->context->update_config(base, changed), c.result);
        EXPECT_EQ(b->calls, c.calls);
        // The api and developer rows report a change and log an update, yet these two application
        // settings stay as construction left them.
        EXPECT_EQ(b->app->user.graphicsAPI, api);
        EXPECT_FALSE(b->app->user.developerMode);
    }
}

TEST_F(RendererContext, TasksScreensAndShutdown) {
    auto b = build([](Recorder&) {});
    b->calls.clear();
    OSTask task{};
    // The upper address bits are dropped before logging: 0x80123456, 0xA4000010 and 0x8C345678
    // come out as 123456, 10 and 345678. Clearing just the top three bits would not be enough, as
    // it would leave 4000010 and c345678. The dummy workload's address, by contrast, is passed on
    // whole.
    task.ucode = 0x80123456;
    task.ucode_data = 0xA4000010;
    task.data_ptr = 0x8C345678;
    b->context->send_dl(&task);
    b->context->send_dummy_workload(0x80700000);
    b->context->enable_present_early();
    EXPECT_EQ(b->app->enhancement.presentationMode, 2);

    // Only changed, non-zero rates reach the settings page; 0 is remembered silently.
    auto description = [] { return graphics().get_config_schema().options[option("rr_option")].description; };
    const std::string before = description();
    // Each step is a reported rate and the text the description must then contain. In the fourth
    // step the rate falls to 0: the context returns 0 while the page still shows 60. The first
    // step has no text, since nothing has been shown yet and the description must equal the
    // original.
    const std::pair<uint32_t, const char*> steps[] = {
        {0, nullptr}, {60, "60"}, {60, "60"}, {0, "60"}, {75, "75"}};
    for (auto [rate, shown] : steps) {
        b->app->refresh_rate = rate;
        b->context->update_screen();
        EXPECT_EQ(b->context->get_display_framerate(), rate);
        if (shown) {
            EXPECT_NE(description().find(shown), std::string::npos) << rate << ": " << description();
        } else {
            EXPECT_EQ(description(), before);
        }
    }
    b->context->shutdown();
    // One send_dl yields the first three entries in this order, and the five updateScreen entries
    // match the five rate steps, including those that left the description alone.
    EXPECT_EQ(b->calls, (std::vector<std::string>{"resetRSP", "loadUCodeGBI 123456 10",
                                                  "processDisplayLists 345678", "dummy 2154823680",
                                                  "updateEnhancementConfig", "updateScreen", "updateScreen",
                                                  "updateScreen", "updateScreen", "updateScreen", "end"}));
}

TEST_F(RendererContext, ResolutionScale) {
    auto b = build([](Recorder&) {});
    // Written straight into the application's settings without update_config, so the scale has to
    // be worked out from their current values at each call.
    b->app->user.resolution = UC::Resolution::Manual;
    b->app->user.resolutionMultiplier = 3.0;
    EXPECT_EQ(b->context->get_resolution_scale(), 3.0f);
    b->app->user.resolution = UC::Resolution::WindowIntegerScale;
    // Window scaling is the height divided by 240, rounded up, and at least 1. So 240 gives 1, 241
    // already gives 2, 1080 / 240 = 4.5 gives 5, and a height of 0 gives 1 rather than 0.
    const std::pair<uint32_t, float> heights[] = {
        {0, 1.0f}, {200, 1.0f}, {240, 1.0f}, {241, 2.0f}, {1080, 5.0f}};
    for (auto [height, scale] : heights) {
        b->app->height = height;
        EXPECT_EQ(b->context->get_resolution_scale(), scale) << height;
    }
    b->app->user.resolution = UC::Resolution::Original;
    EXPECT_EQ(b->context->get_resolution_scale(), 1.0f);
}

} // namespace
