// Aspect handling: the tracked option, the per-frame scene settings, the projection
// natives and the settings configurations the game creates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Lumo/switches.hpp"
#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/config.hpp"
#include "vireomodern/renderer_context.hpp"

namespace {

namespace fs = std::filesystem;

// Gives each test its own configuration folder and resets state that lives for the whole process,
// so the tests do not depend on the order in which they run.
class AppFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test programs running at the same time out of each
        // other's folders.
        folder =
            fs::temp_directory_path() / ("pellvane_aspect_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes leftovers of an earlier run and does not create the folder again. A test that
        // wants files in it beforehand has to make it first.
        fs::remove_all(folder);
        setenv("APP_FOLDER_PATH", folder.c_str(), 1);
        tavrin::set_config_path(folder);
        tavrinui::config::reset_for_tests();
        pellvane::reset_overlay_tracking();
        tavrin::reset_section_registries();
        vireomodern::renderer::detail::reset_renderer_state();
    }
    void TearDown() override {
        // The configuration and overlay state are reset before the folder and the variable they
        // were set up with go away.
        tavrinui::config::reset_for_tests();
        pellvane::reset_overlay_tracking();
        fs::remove_all(folder);
        unsetenv("APP_FOLDER_PATH");
    }
    fs::path folder;
};

TEST_F(AppFolder, CreatesThePagesInOrderAndWritesTheirFiles) {
    // create_game_config has to create the folder itself, not just the files in it.
    ASSERT_FALSE(fs::exists(folder));
    pellvane::create_game_config();
    EXPECT_EQ(tavrinui::config::tab_titles(),
              (std::vector<std::string>{"General", "Graphics", "Controls", "Sound", "Mods"}));
    EXPECT_TRUE(fs::exists(folder / "general.json"));
    EXPECT_TRUE(fs::exists(folder / "graphics.json"));
    EXPECT_TRUE(fs::exists(folder / "sound.json"));
    // A fresh graphics file stores ds_option as its number and the others by key.
    std::ifstream in(folder / "graphics.json");
    const auto stored = nlohmann::json::parse(in);
    EXPECT_EQ(stored.at("ds_option"), 0);
    EXPECT_EQ(stored.at("res_option"), "Auto");
    // A fixed count, so adding or removing a stored graphics option means changing this number.
    EXPECT_EQ(stored.size(), 11u);

    auto& graphics = tavrinui::config::get_graphics_config();
    // No graphics file before: the framerate option is set to Original (pending, as the
    // page would show it).
    EXPECT_EQ(std::get<uint32_t>(graphics.get_temp_option_value("rr_option")), 0u);
    EXPECT_EQ(pellvane::tracked_aspect_option(), 1u);
    EXPECT_DOUBLE_EQ(tavrinui::config::get_main_volume(), 100.0);
    // Loading handed the graphics values to the runtime.
    EXPECT_EQ(vireomodern::renderer::get_graphics_config().res_option, 2);
    // The runtime holds options as numbers: "Auto" in the file is 2 there.
    EXPECT_EQ(vireomodern::renderer::get_graphics_config().rr_manual_value, 60);
}

TEST_F(AppFolder, ExistingGraphicsFileKeepsItsFramerateAndAspect) {
    fs::create_directories(folder);
    // The stream is a temporary, destroyed at the end of the statement, so the file is closed and
    // complete before create_game_config reads it.
    std::ofstream(folder / "graphics.json")
        << R"({"ar_option": "Original", "rr_option": "Manual", "ds_option": 4})";
    pellvane::create_game_config();
    auto& graphics = tavrinui::config::get_graphics_config();
    EXPECT_EQ(std::get<uint32_t>(graphics.get_temp_option_value("rr_option")), 2u);
    // A number in the file is taken as it is, while "Manual" and "Original" are looked up by key,
    // giving 2 and 0.
    EXPECT_EQ(std::get<uint32_t>(graphics.get_option_value("ds_option")), 4u);
    EXPECT_EQ(pellvane::tracked_aspect_option(), 0u);
    // With a graphics file present, the framerate is not preset to Original, so nothing waits to
    // be applied.
    EXPECT_FALSE(graphics.has_pending_changes());
}

TEST_F(AppFolder, AspectChangesFollowCommittedValuesOnly) {
    pellvane::create_game_config();
    auto& graphics = tavrinui::config::get_graphics_config();
    graphics.set_option_value("ar_option", uint32_t{0});
    EXPECT_EQ(pellvane::tracked_aspect_option(), 1u); // pending only
    // Committing is what moves the tracked option from 1 to 0; setting the value alone left it
    // unchanged.
    graphics.commit_option("ar_option");
    EXPECT_EQ(pellvane::tracked_aspect_option(), 0u);
}

TEST_F(AppFolder, SceneSettingsFollowTheLoadedScene) {
    pellvane::create_game_config();
    ASSERT_EQ(pellvane::tracked_aspect_option(), 1u);

    // The option is 1, but no scene is loaded, so the runtime gets aspect 0 and widescreen stays
    // off. The two Lumo switches take opposite values: one is on outside scenes, the other inside
    // them.
    pellvane::apply_scene_settings();
    EXPECT_FALSE(pellvane::is_widescreen());
    EXPECT_TRUE(Lumo::isAlwaysWriteFramebufferRAMChangesEnabled());
    EXPECT_FALSE(Lumo::isRectAutoAlignmentEnabled());
    EXPECT_EQ(vireomodern::renderer::get_graphics_config().ar_option, 0);

    pellvane::overlay_loaded(7, 0x801B0930); // "game", a scene
    pellvane::apply_scene_settings();
    EXPECT_TRUE(pellvane::is_widescreen());
    EXPECT_FALSE(Lumo::isAlwaysWriteFramebufferRAMChangesEnabled());
    EXPECT_TRUE(Lumo::isRectAutoAlignmentEnabled());
    EXPECT_EQ(vireomodern::renderer::get_graphics_config().ar_option, 1);

    // Loaded at the same address as overlay 7, it takes that one's place, and the next
    // apply_scene_settings switches widescreen off again.
    pellvane::overlay_loaded(6, 0x801B0930); // "intro" replaces it: no scene
    pellvane::apply_scene_settings();
    EXPECT_FALSE(pellvane::is_widescreen());
    EXPECT_EQ(vireomodern::renderer::get_graphics_config().ar_option, 0);
}

TEST(Aspect, WideningFollowsTheWindowShape) {
    float x = 1.0f, y = 1.0f;
    // The ratio is r = 1.2 * (aspect / (4/3)) * (x / y), and the results are r and 1 scaled to
    // unit length. For 16:9 and x = y, r is 1.6, giving x = 0.848 and y = 0.530.
    ASSERT_TRUE(pellvane::widen_projection_values(x, y, 16.0f / 9.0f));
    // r = 1.6 before the x / y factor.
    const float c = 1.0f / std::sqrt(1.6f * 1.6f + 1.0f);
    EXPECT_NEAR(x, 1.6f * c, 1e-6);
    EXPECT_NEAR(y, c, 1e-6);

    x = 2.0f, y = 1.0f;
    ASSERT_TRUE(pellvane::widen_projection_values(x, y, 4.0f / 3.0f));
    // At 4:3 the aspect adds nothing, so r = 1.2 * 2 = 2.4 and x = 2.4 / 2.6 = 0.923.
    const float r = 1.2f * 2.0f;
    EXPECT_NEAR(x, r / std::sqrt(r * r + 1), 1e-6);

    struct Case {
        float x, y, aspect;
    };
    // Windows this narrow, and a y that is zero or negative, are refused with both values left as
    // they were. A zero y would make x / y infinite.
    for (const Case c : {Case{1, 1, 1.0f}, Case{1, 1, 1.1f}, Case{1, 0, 16.0f / 9.0f}, Case{1, -1, 2.0f}}) {
        float cx = c.x, cy = c.y;
        EXPECT_FALSE(pellvane::widen_projection_values(cx, cy, c.aspect)) << c.aspect << " " << c.y;
        EXPECT_EQ(cx, c.x);
        EXPECT_EQ(cy, c.y);
    }
    EXPECT_FLOAT_EQ(pellvane::window_aspect(), 4.0f / 3.0f); // no window
}

// Guest floats are moved as 32-bit words, and memcpy reinterprets the bits without breaking C++
// aliasing rules.
float get_float(uint8_t* rdram, uint32_t vram) {
    uint32_t bits = tavrin::read_u32(rdram, vram);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void put_float(uint8_t* rdram, uint32_t vram, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    tavrin::write_u32(rdram, vram, bits);
}

TEST_F(AppFolder, ProjectionNativesWidenOnlyInWidescreenScenesAndRestore) {
    tavrin::GuestMemory memory;
    ASSERT_TRUE(memory);
    uint8_t* rdram = memory.get();
    const uint32_t record = 0x80200000;
    // The native reads x at offset 0x64 and y at 0x6C. Equal values make the expected ratio simply
    // 1.2.
    put_float(rdram, record + 0x64, 1.0f);
    put_float(rdram, record + 0x6C, 1.0f);
    tavrin_context ctx{};
    // The register value addresses the same record as 0x80200000. Both r4 and r16 are set to it,
    // so the widening and restoring calls can share one context.
    ctx.r4 = tavrin::guest_vram_register(0x200000);
    ctx.r16 = ctx.r4;

    pellvane::create_game_config();
    pellvane::apply_scene_settings(); // no scene: not widened
    pellvane_widen_projection(rdram, &ctx);
    EXPECT_EQ(get_float(rdram, record + 0x64), 1.0f);

    pellvane::overlay_loaded(5, 0x801B0930); // "flythru"
    // Loading the overlay is followed by apply_scene_settings, as in a frame, before the native is
    // called.
    pellvane::apply_scene_settings();
    pellvane_widen_projection(rdram, &ctx);
    // No window: the aspect is 4:3, so r = 1.2.
    const float c = 1.0f / std::sqrt(1.2f * 1.2f + 1.0f);
    EXPECT_NEAR(get_float(rdram, record + 0x64), 1.2f * c, 1e-6);
    EXPECT_NEAR(get_float(rdram, record + 0x6C), c, 1e-6);
    // Restoring must give back exactly 1.0, without the rounding tolerance allowed for the widened
    // values.
    pellvane_restore_projection(rdram, &ctx);
    EXPECT_EQ(get_float(rdram, record + 0x64), 1.0f);
    EXPECT_EQ(get_float(rdram, record + 0x6C), 1.0f);
}

} // namespace
