// The General and Graphics tabs against a fresh application folder: options in order with
// their defaults and files, the getters and their errors, the downsampling note, the MSAA
// and refresh-rate reports, fullscreen toggling and the record handed to the renderer; then
// the page driven by the UI thread while three other threads report and a fourth reads.
#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <RmlUi/Core.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavrin/paths.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/modals.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/ui_input.hpp"
#include "tavrinui/ui_state.hpp"
#include "test_dir.hpp"
#include "ui_state_testing.hpp"
#include "vireomodern/renderer_context.hpp"

namespace {

using namespace tavrinui;
using tavrin::config::Config;
using tavrin::config::ConfigValue;
namespace fs = std::filesystem;

// Registers the settings tabs, changes options through the same calls the program uses, and checks
// the results in the option values, the JSON file, the renderer's record and the page. Settings
// live in process-wide state, so both fixtures set it up anew for each test. An edit to a graphics
// option stays pending until a save makes it current, writes the file and pushes the record; an
// edit to a general option applies at once. Edits made directly on a Config, and its saves, run
// with settings_mutex held. The first fixture works without a UI, while the second clicks through
// real pages and draws frames itself.
const std::string refresh_prefix =
    "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
    "issues "
    "with <tavrin-color primary>Display</tavrin-color> mode while using an external frame limiter, use "
    "<tavrin-color primary>Manual</tavrin-color> mode instead and configure it to that same frame limit.<br "
    "/><br /><tavrin-color primary>Detected display refresh rate: ";

// Works on the configuration alone, with a temporary folder as the application folder. Nothing is
// registered in SetUp, so a test can check the state before creation or put files in place first.
class Tabs : public ::testing::Test {
protected:
    void SetUp() override {
        config::reset_for_tests();
        tavrin::set_config_path(folder.path());
        // The supported level is process-wide too, and the MSAA test raises it, so it goes back to
        // 0 here.
        renderer::set_max_supported_msaa(0);
    }
    void TearDown() override {
        config::reset_for_tests();
        // The temporary folder goes away with the fixture, so the path must not keep pointing at
        // it.
        tavrin::set_config_path({});
    }
    // Registers the two tabs (general with rumble only, as the game does) and loads them.
    void create_and_load(config::GeneralTabOptions general = {true, false, false}) {
        // Stored values are read in the course of these calls, so a test that wants its own
        // graphics.json writes it beforehand. To run this again within one test, call
        // config::reset_for_tests() first, as the loops below do.
        config::create_general_tab(general, "General");
        config::create_graphics_tab("Graphics");
        config::finalize();
    }
    // Follows the schema's option list, so comparing the result checks the order as well as the
    // names.
    static std::vector<std::string> ids(const Config& config) {
        std::vector<std::string> out;
        for (const auto& option : config.get_config_schema().options)
            out.push_back(option.id);
        return out;
    }
    // The reason is looked up by index, so the id is translated through the schema first. The same
    // text also carries the "Rendered in ..." note, which explains a choice instead of a disabled
    // option.
    static std::string ds_reason(const Config& graphics) {
        return graphics.get_option_disabled_reason(
            graphics.get_config_schema().options_by_id.at("ds_option"));
    }
    // The parser throws on text that is not JSON, so an empty or broken file fails the test at
    // this point.
    nlohmann::json read_json(const std::string& name) const {
        return nlohmann::json::parse(read_file(folder / name));
    }
    TempDir folder;
};

TEST_F(Tabs, OptionsInOrderWithTheirDefaultsAndAFreshGraphicsFile) {
    create_and_load();
    const Config& general = config::get_general_config();
    EXPECT_EQ(ids(general), (std::vector<std::string>{"debug_mode", "rumble_strength", "joystick_deadzone",
                                                      "background_input_mode"}));
    EXPECT_FALSE(general.get_requires_confirmation());
    EXPECT_EQ(general.get_option_value("rumble_strength"), ConfigValue{25.0});
    EXPECT_EQ(general.get_option_value("joystick_deadzone"), ConfigValue{5.0});
    // Enum options hold a uint32_t and number options a double. The type is part of the value, so
    // it is spelled out in the comparisons.
    EXPECT_EQ(general.get_option_value("background_input_mode"), ConfigValue{uint32_t{1}});
    EXPECT_TRUE(general.get_option_by_id("debug_mode").hidden);

    const Config& graphics = config::get_graphics_config();
    // This flag is what makes graphics edits wait as pending changes, while general edits take
    // effect immediately.
    EXPECT_TRUE(graphics.get_requires_confirmation());
    EXPECT_EQ(ids(graphics),
              (std::vector<std::string>{"developer_mode", "res_option", "ds_option", "ar_option", "wm_option",
                                        "rr_option", "rr_manual_value", "msaa_option", "hr_option",
                                        "api_option", "hpfb_option"}));
    const std::vector<std::pair<const char*, ConfigValue>> defaults = {
        {"developer_mode", false},   {"res_option", uint32_t{2}},  {"ds_option", uint32_t{0}},
        {"ar_option", uint32_t{1}},  {"wm_option", uint32_t{0}},   {"rr_option", uint32_t{1}},
        {"rr_manual_value", 60.0},   {"msaa_option", uint32_t{1}}, {"hr_option", uint32_t{1}},
        {"api_option", uint32_t{0}}, {"hpfb_option", uint32_t{2}}};
    for (const auto& [id, value] : defaults)
        EXPECT_EQ(graphics.get_option_value(id), value) << id;
    EXPECT_EQ(graphics.get_option_by_id("rr_manual_value").name, "");
    // No refresh rate has been reported yet, so the description shows 60.
    EXPECT_EQ(graphics.get_option_by_id("rr_option").description, refresh_prefix + "60hz</tavrin-color>");

    const nlohmann::json file = read_json("graphics.json");
    // Downsampling is stored as its factor, a number, while the resolution is stored by its key:
    // value 2 becomes "Auto".
    EXPECT_TRUE(file.at("ds_option").is_number());
    EXPECT_EQ(file.at("ds_option"), 0);
    EXPECT_EQ(file.at("res_option"), "Auto");
    // Auto greys downsampling and says why; Manual reveals the manual rate.
    const auto index = [&](const char* id) { return graphics.get_config_schema().options_by_id.at(id); };
    EXPECT_TRUE(graphics.is_option_disabled(index("ds_option")));
    EXPECT_EQ(ds_reason(graphics), "Downsampling is not available at auto resolution");
    EXPECT_TRUE(graphics.is_option_hidden(index("rr_manual_value")));
    std::lock_guard lock(config::settings_mutex());
    // This edit is only pending, so the check below shows that visibility follows the pending
    // value and does not wait for a save.
    config::get_graphics_config().set_option_value("rr_option", uint32_t{2});
    EXPECT_FALSE(graphics.is_option_hidden(index("rr_manual_value")));
}

TEST_F(Tabs, GettersBeforeCreationAndOfMissingOptionsFail) {
    const std::string general = "General config has not been created yet. Call create_general_tab() first.";
    const std::string graphics =
        "Graphics config has not been created yet. Call create_graphics_tab() first.";
    // Each entry pairs a call with the message it must give. The reporting functions are included:
    // they too need the graphics tab to exist.
    const std::vector<std::pair<std::function<void()>, std::string>> calls = {
        {[] { config::get_general_config(); }, general},
        {[] { config::get_general_config_bool("debug_mode"); }, general},
        {[] { config::get_general_config_number("joystick_deadzone"); }, general},
        {[] { config::get_general_config_enum("background_input_mode"); }, general},
        {[] { config::has_rumble_strength_option(); }, general},
        {[] { config::has_gyro_sensitivity_option(); }, general},
        {[] { config::has_mouse_sensitivity_option(); }, general},
        {[] { config::get_rumble_strength(); }, general},
        {[] { config::get_gyro_sensitivity(); }, general},
        {[] { config::get_mouse_sensitivity(); }, general},
        {[] { config::get_joystick_deadzone(); }, general},
        {[] { config::is_background_input_enabled(); }, general},
        {[] { config::is_debug_mode_enabled(); }, general},
        {[] { config::get_graphics_config(); }, graphics},
        {[] { config::push_graphics_config(); }, graphics},
        {[] { config::toggle_fullscreen(); }, graphics},
        {[] { config::update_msaa_availability(true); }, graphics},
        {[] { config::update_display_refresh_rate(144); }, graphics},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        // Written out instead of EXPECT_THROW because the message is compared as well. ADD_FAILURE
        // does not throw, so it cannot end up in the handler, and an exception of another type
        // escapes and fails the test.
        try {
            calls[i].first();
            ADD_FAILURE() << "call " << i << " did not throw";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), calls[i].second) << "call " << i;
        }
    }
    create_and_load();
    EXPECT_TRUE(config::has_rumble_strength_option());
    EXPECT_FALSE(config::has_gyro_sensitivity_option());
    EXPECT_FALSE(config::has_mouse_sensitivity_option());
    // Once the tab exists, an option it was created without fails in another way than a tab not
    // yet created: as a bad variant access. Asking for an existing option as the wrong type, such
    // as the boolean debug_mode as a number, does the same.
    EXPECT_THROW(config::get_gyro_sensitivity(), std::bad_variant_access);
    EXPECT_THROW(config::get_mouse_sensitivity(), std::bad_variant_access);
    EXPECT_THROW(config::get_general_config_number("debug_mode"), std::bad_variant_access);
    EXPECT_THROW(config::get_general_config_bool("gyro_sensitivity"), std::bad_variant_access);
    EXPECT_EQ(config::get_rumble_strength(), 25.0);
    EXPECT_EQ(config::get_joystick_deadzone(), 5.0);
    EXPECT_EQ(config::get_general_config_enum("background_input_mode"), 1u);
    EXPECT_TRUE(config::is_background_input_enabled());
    EXPECT_FALSE(config::is_debug_mode_enabled());
    // Published on every edit made through the registry.
    config::set_value("general", "joystick_deadzone", 12.0);
    // Value 0 turns background input off; the default, 1, has it on.
    config::set_value("general", "background_input_mode", uint32_t{0});
    EXPECT_EQ(config::get_joystick_deadzone(), 12.0);
    EXPECT_FALSE(config::is_background_input_enabled());
}

TEST_F(Tabs, DownsamplingNoteForEachResolutionFactorAndChangeKind) {
    struct Case {
        uint32_t res, ds;
        const char* note;
    };
    // Original is 240p and Original2x is 480p, and the factor multiplies that: 240 x 4 = 960 and
    // 480 x 2 = 960, while 480 x 4 is called 4K. Factor 0 gives no note, except at Auto, where the
    // note says downsampling is unavailable whatever the factor.
    const std::vector<Case> cases = {
        {0, 4, "Rendered in 960p and scaled to 240p"},
        {0, 2, "Rendered in 480p and scaled to 240p"},
        {0, 0, ""},
        {1, 4, "Rendered in 4K and scaled to 480p"},
        {1, 2, "Rendered in 960p and scaled to 480p"},
        {1, 0, ""},
        {2, 4, "Downsampling is not available at auto resolution"},
        {2, 0, "Downsampling is not available at auto resolution"},
    };
    // Indexed by the resolution value, because the file stores the key and not the number.
    const char* res_keys[] = {"Original", "Original2x", "Auto"};
    for (const Case& c : cases) {
        // The same pair must give the same note when it is read from the file, when it is only
        // pending and when it has been saved. The reset makes each of the 24 runs start from
        // nothing.
        for (const char* kind : {"loaded", "pending", "current"}) {
            SCOPED_TRACE(std::to_string(c.res) + " " + std::to_string(c.ds) + " " + kind);
            config::reset_for_tests();
            if (std::string(kind) == "loaded")
                write_file(folder / "graphics.json",
                           nlohmann::json{{"res_option", res_keys[c.res]}, {"ds_option", c.ds}}.dump());
            else
                fs::remove(folder / "graphics.json");
            create_and_load();
            Config& graphics = config::get_graphics_config();
            std::lock_guard lock(config::settings_mutex());
            if (std::string(kind) != "loaded") {
                // ds first, then the resolution: both callbacks run, the last one decides.
                graphics.set_option_value("ds_option", c.ds);
                graphics.set_option_value("res_option", c.res);
                if (std::string(kind) == "current") graphics.save(); // commits: kind 2
            }
            EXPECT_EQ(ds_reason(graphics), c.note);
            // The function that computes the text is also called directly, so the note in the
            // configuration and the function are held to the same table.
            EXPECT_EQ(config::downsampling_note(c.res, c.ds), c.note);
        }
    }
}

TEST_F(Tabs, MsaaReportsGreyTheValuesAboveTheDevicesLevel) {
    struct Case {
        int level;
        std::vector<bool> greyed; // values 0, 1, 2
    };
    // A level allows the values up to itself: level 0 leaves only value 0, level 1 adds value 1,
    // and level 2 allows all three. Level 3 has no value of its own and changes nothing more.
    for (const Case& c : {Case{0, {false, true, true}}, Case{1, {false, false, true}},
                          Case{2, {false, false, false}}, Case{3, {false, false, false}}}) {
        SCOPED_TRACE(c.level);
        config::reset_for_tests();
        create_and_load();
        // The report below passes only whether MSAA is available, so the level has to be in place
        // before it.
        renderer::set_max_supported_msaa(c.level);
        config::update_msaa_availability(true);
        const Config& graphics = config::get_graphics_config();
        const size_t index = graphics.get_config_schema().options_by_id.at("msaa_option");
        for (uint32_t v = 0; v < 3; ++v)
            EXPECT_EQ(graphics.is_enum_option_value_disabled(index, v), c.greyed[v]) << v;
        // Greying single values leaves the option as a whole usable.
        EXPECT_FALSE(graphics.is_option_disabled(index));
    }
    // The level is still 3 from the last case, which shows that this report disables the whole
    // option even when the level would allow each value.
    config::update_msaa_availability(false);
    const Config& graphics = config::get_graphics_config();
    const size_t index = graphics.get_config_schema().options_by_id.at("msaa_option");
    EXPECT_TRUE(graphics.is_option_disabled(index));
    EXPECT_EQ(graphics.get_option_disabled_reason(index), "Not available (missing sample positions support)");
}

TEST_F(Tabs, StoredValuesAreReadBackOrFallBack) {
    struct Case {
        const char* file;
        const char* option;
        ConfigValue loaded;
    };
    // A factor other than 0, 2 or 4, or of the wrong type, falls back to 0. The two large numbers
    // are 2^40 and 2^40 + 2: cut to 32 bits they would become 0 and 2, and 2 is a valid factor, so
    // the range must be checked before narrowing. A manual rate that is too high is limited to 240
    // instead, and an unknown option in the file does not disturb the others.
    const std::vector<Case> cases = {
        {R"({"ds_option": 4})", "ds_option", uint32_t{4}},
        {R"({"ds_option": 2})", "ds_option", uint32_t{2}},
        {R"({"ds_option": 3})", "ds_option", uint32_t{0}},
        {R"({"ds_option": -1})", "ds_option", uint32_t{0}},
        {R"({"ds_option": 2.5})", "ds_option", uint32_t{0}},
        {R"({"ds_option": 1e99})", "ds_option", uint32_t{0}},
        {R"({"ds_option": 1099511627776})", "ds_option", uint32_t{0}},
        {R"({"ds_option": 1099511627778})", "ds_option", uint32_t{0}},
        {R"({"ds_option": "4"})", "ds_option", uint32_t{0}},
        {R"({"rr_manual_value": 1e300})", "rr_manual_value", 240.0},
        {R"({"rr_manual_value": 75, "no_such_option": 1})", "rr_manual_value", 75.0},
        {R"({"res_option": "Original2x"})", "res_option", uint32_t{1}},
        {R"({"res_option": "Bogus"})", "res_option", uint32_t{2}},
        {"{ not json", "res_option", uint32_t{2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        config::reset_for_tests();
        // With a backup in place, the unparsable case would read that instead of the default.
        fs::remove(folder / "graphics.json.bak");
        write_file(folder / "graphics.json", c.file);
        create_and_load();
        EXPECT_EQ(config::get_graphics_config().get_option_value(c.option), c.loaded);
    }
    // An unparsable file falls back to its backup.
    config::reset_for_tests();
    // The backup holds Original, value 0, which differs from the default 2, so the result shows
    // where it came from.
    write_file(folder / "graphics.json.bak", R"({"res_option": "Original"})");
    write_file(folder / "graphics.json", "{ not json");
    create_and_load();
    EXPECT_EQ(config::get_graphics_config().get_option_value("res_option"), ConfigValue{uint32_t{0}});
}

TEST_F(Tabs, FullscreenFlipsAtOnceAndTheRendererGetsTheFieldsInOrder) {
    create_and_load();
    Config& graphics = config::get_graphics_config();
    const std::string file_before = read_file(folder / "graphics.json");
    {
        std::lock_guard lock(config::settings_mutex());
        // This stays pending through both toggles and becomes current only with the save further
        // down.
        graphics.set_option_value("hr_option", uint32_t{2}); // pending, stays so
    }
    config::toggle_fullscreen();
    // The toggle makes its own option current without a save, while the other pending edit is left
    // as it was.
    EXPECT_EQ(graphics.get_option_value("wm_option"), ConfigValue{uint32_t{1}});
    EXPECT_TRUE(graphics.has_pending_changes());
    EXPECT_EQ(graphics.get_option_value("hr_option"), ConfigValue{uint32_t{1}});
    EXPECT_EQ(vireomodern::renderer::get_graphics_config().wm_option, 1);
    EXPECT_EQ(read_file(folder / "graphics.json"), file_before); // not written
    {
        std::lock_guard lock(config::settings_mutex());
        // Current is now 1 and pending is 0. The toggle flips the pending 0 to 1, so fullscreen
        // stays on; flipping the current value would have turned it off.
        graphics.set_option_value("wm_option", uint32_t{0}); // the pending value decides
    }
    config::toggle_fullscreen();
    EXPECT_EQ(graphics.get_option_value("wm_option"), ConfigValue{uint32_t{1}});

    {
        std::lock_guard lock(config::settings_mutex());
        // wm_option and hr_option are left out on purpose of the checks below: the first keeps the
        // 1 from the toggle, and the second is the pending 2 from the start, which this save
        // commits too.
        const std::vector<std::pair<const char*, ConfigValue>> values = {
            {"developer_mode", true},     {"res_option", uint32_t{1}}, {"ds_option", uint32_t{4}},
            {"ar_option", uint32_t{0}},   {"rr_option", uint32_t{2}},  {"rr_manual_value", 144.0},
            {"msaa_option", uint32_t{2}}, {"api_option", uint32_t{2}}, {"hpfb_option", uint32_t{1}}};
        for (const auto& [id, value] : values)
            graphics.set_option_value(id, value);
        ASSERT_TRUE(graphics.save()); // the save callback pushes
    }
    // Read after the save without a separate push, so the values can only have come through the
    // callback.
    const vireomodern::renderer::GraphicsConfig pushed = vireomodern::renderer::get_graphics_config();
    EXPECT_TRUE(pushed.developer_mode);
    EXPECT_EQ(pushed.res_option, 1);
    EXPECT_EQ(pushed.wm_option, 1);
    EXPECT_EQ(pushed.hr_option, 2);
    EXPECT_EQ(pushed.api_option, 2);
    EXPECT_EQ(pushed.ar_option, 0);
    EXPECT_EQ(pushed.msaa_option, 2);
    EXPECT_EQ(pushed.rr_option, 2);
    EXPECT_EQ(pushed.hpfb_option, 1);
    EXPECT_EQ(pushed.rr_manual_value, 144);
    EXPECT_EQ(pushed.ds_option, 4);
    EXPECT_EQ(read_json("graphics.json").at("ds_option"), 4);

    config::update_display_refresh_rate(144);
    // The detected rate appears in the descriptions of both options, so one report updates two.
    for (const char* id : {"rr_option", "rr_manual_value"})
        EXPECT_EQ(graphics.get_option_by_id(id).description, refresh_prefix + "144hz</tavrin-color>");
}

// The page in the settings modal.
class GraphicsPage : public tavrinui::testing::UiStateTest {
protected:
    void SetUp() override {
        renderer::set_max_supported_msaa(0);
        general_options = {true, false, false};
        // The options and this callback are set before the base SetUp, which uses them while it
        // prepares the UI state.
        register_settings = [this] {
            if (report_before_page) {
                // Reports before any page exists: the state lives in the configuration.
            }
            config::create_graphics_tab("Graphics");
        };
        UiStateTest::SetUp();
    }
    // Draws frames before reading the modal's body, since the page is built as the UI runs. The
    // result is null when the body is empty or its first child is not an options page.
    ConfigPageOptionsMenu* open_on(const std::string& tab) {
        config::select_tab(tab);
        config::open_modal();
        draw_frame();
        draw_frame();
        const auto& children = config::get_config_modal()->get_body()->get_children();
        return children.empty() ? nullptr : dynamic_cast<ConfigPageOptionsMenu*>(children.front());
    }
    // Finds the centre of the element's border box and sends a motion, a press and a release
    // there. An element at (100, 40) that is 60 by 20 is clicked at (130, 50).
    void click(Element* element) {
        Rml::Vector2f at, size;
        {
            // The layout belongs to the UI state, so it is read under its mutex. The block ends
            // the lock before events are queued and frames drawn.
            std::lock_guard lock(ui_state_mutex);
            at = element->get_base()->GetAbsoluteOffset(Rml::BoxArea::Border);
            size = element->get_base()->GetBox().GetSize(Rml::BoxArea::Border);
        }
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = int(at.x + size.x / 2);
        event.motion.y = int(at.y + size.y / 2);
        queue_event(&event);
        // SDL_Event is a union, so the motion's fields are cleared before the button's are filled
        // in.
        event = SDL_Event{};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = int(at.x + size.x / 2);
        event.button.y = int(at.y + size.y / 2);
        queue_event(&event);
        event.type = SDL_MOUSEBUTTONUP;
        queue_event(&event);
        draw_frame();
        draw_frame();
    }
    // The index is the button's position and not the stored value: position 2 of ds_option is
    // factor 4. The option must be an enum on this page, because the cast is used without a check,
    // and a position out of range throws.
    static RadioOption* radio_option(ConfigPageOptionsMenu* page, const char* option, size_t index) {
        return dynamic_cast<ConfigOptionEnum*>(page->find_option_element(option))
            ->get_radio()
            ->get_options()
            .at(index);
    }
    // Takes the UI mutex itself, so call it without holding that mutex.
    static std::string rml(Element* element) {
        std::lock_guard lock(ui_state_mutex);
        return element->get_base()->GetInnerRML();
    }
    bool report_before_page = false;
};

TEST_F(GraphicsPage, GeneralPageShowsRumbleDeadzoneAndBackgroundInputAndAppliesAtOnce) {
    ConfigPageOptionsMenu* page = open_on("general");
    std::vector<std::string> shown;
    // Hidden options keep their element but it is not enabled, so debug_mode drops out of the
    // list.
    for (ConfigOptionElement* element : page->get_option_elements())
        if (element->is_enabled()) shown.push_back(element->get_option_id());
    EXPECT_EQ(shown,
              (std::vector<std::string>{"rumble_strength", "joystick_deadzone", "background_input_mode"}));
    // The first button stands for value 0, off. No Apply is pressed before the check.
    click(radio_option(page, "background_input_mode", 0));
    EXPECT_FALSE(config::is_background_input_enabled()); // before the tab is left
}

TEST_F(GraphicsPage, ReportsBeforeThePageExistsShowWhenItIsBuilt) {
    config::update_msaa_availability(false);
    config::update_display_refresh_rate(144);
    ConfigPageOptionsMenu* page = open_on("graphics");
    auto* msaa = dynamic_cast<ConfigOptionEnum*>(page->find_option_element("msaa_option"));
    // With MSAA unavailable each button must be disabled, and not just those above the supported
    // level.
    for (RadioOption* option : msaa->get_radio()->get_options())
        EXPECT_FALSE(option->is_enabled());
    EXPECT_EQ(rml(msaa->get_reason_label()), "Not available (missing sample positions support)");
    auto* ds = dynamic_cast<ConfigOptionEnum*>(page->find_option_element("ds_option"));
    EXPECT_EQ(rml(ds->get_reason_label()), "Downsampling is not available at auto resolution");
    // The note follows a pending resolution at once, before Apply.
    click(radio_option(page, "res_option", 0));
    // The third button is factor 4, and 240 x 4 gives the 960p in the note.
    click(radio_option(page, "ds_option", 2));
    EXPECT_EQ(rml(ds->get_reason_label()), "Rendered in 960p and scaled to 240p");
    // The two clicks are still pending, so there is something to apply.
    EXPECT_TRUE(page->get_apply_button()->own_enabled());
}

TEST_F(GraphicsPage, CallsFromOtherThreadsAllReachThePage) {
    ConfigPageOptionsMenu* page = open_on("graphics");
    ASSERT_NE(page, nullptr);
    // The kinds one resolution click queues (the downsampling note and availability).
    size_t before = page->applied_update_kinds();
    // Measures how many updates one resolution click applies, so the total at the end does not
    // depend on a fixed number. The click changes Auto to Original, which is also the starting
    // point for the clicks below.
    click(radio_option(page, "res_option", 0));
    const size_t per_click = page->applied_update_kinds() - before;
    ASSERT_GT(per_click, 0u);

    std::atomic<bool> stop{false};
    std::atomic<int> msaa_calls{0}, rate_calls{0}, toggles{0};
    std::atomic<int> last_rate{0};
    std::atomic<bool> getter_failed{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop.load()) {
            config::update_msaa_availability(true); // level 0: values 1 and 2, each queued
            ++msaa_calls;
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        for (int hz = 30; !stop.load(); ++hz) {
            config::update_display_refresh_rate(hz);
            // Stored after the call returns. Only this thread reports rates, so once it is joined
            // the value is the last rate reported.
            last_rate.store(hz);
            ++rate_calls;
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            // Toggles are left out of the update total below; the final parity of wm_option checks
            // them instead.
            config::toggle_fullscreen();
            ++toggles;
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            // An exception leaving a thread function would end the process, so it becomes a flag
            // that the main thread checks after the join.
            try {
                const double sum = config::get_joystick_deadzone() + config::get_rumble_strength();
                if (sum < 0 || !config::has_rumble_strength_option()) getter_failed.store(true);
                (void)config::is_background_input_enabled();
                (void)config::is_debug_mode_enabled();
            } catch (...) {
                getter_failed.store(true);
            }
        }
    });
    // Updates are applied while frames are drawn, and only this thread draws. Reports already
    // queued by the running threads are therefore not in this number yet and are counted later.
    before = page->applied_update_kinds();
    // Clicks while the others run: at least twelve, and on until every thread has made
    // twenty calls (no clock: the counts decide).
    const auto busy = [&] { return msaa_calls.load() < 20 || rate_calls.load() < 20 || toggles.load() < 20; };
    int clicks = 0;
    while (clicks < 12 || busy()) {
        // The measuring click left the resolution at 0, so the first click goes to 2 and they
        // alternate from there. Each one changes the value and applies the same number of updates;
        // a click on the value already chosen would break the total.
        click(radio_option(page, "res_option", clicks % 2 == 0 ? 2 : 0));
        ++clicks;
    }
    stop.store(true);
    // The counters are final only after the join, and the frame drawn after it applies what was
    // queued last.
    for (std::thread& thread : threads)
        thread.join();
    draw_frame(); // the last reports
    // Each MSAA report updates two values and each rate report two descriptions. With 20 MSAA
    // calls, 25 rate calls and 12 clicks, the total is 40 + 50 + 12 times per_click; a lost or
    // repeated update makes it differ.
    const size_t expected =
        size_t(msaa_calls.load()) * 2 + size_t(rate_calls.load()) * 2 + size_t(clicks) * per_click;
    EXPECT_EQ(page->applied_update_kinds() - before, expected);
    EXPECT_FALSE(getter_failed.load());
    // An empty queue shows that the last frame left nothing waiting.
    EXPECT_TRUE(config::get_graphics_config().get_pending_updates().empty());
    EXPECT_EQ(config::get_graphics_config().get_option_by_id("rr_option").description,
              refresh_prefix + std::to_string(last_rate.load()) + "hz</tavrin-color>");
    // Fullscreen starts at 0 and each toggle flips it, so 21 toggles end at 1 and 22 at 0. Two
    // toggles that read the same old value would break this parity.
    EXPECT_EQ(config::get_graphics_config().get_option_value("wm_option"),
              ConfigValue{uint32_t(toggles.load() % 2)});
}

} // namespace
