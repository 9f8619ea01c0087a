// The built-in settings tabs: General, Graphics, Controls, Sound and Mods.
//
// STAND-IN for the tab creators: the configurations, their options, files and the
// hand-over to the runtime are the real ones, and General, Graphics and Sound get real
// options pages through the registry; the "Controls" and "Mods" tabs show an empty page
// until their own pages land, and the getters read the configurations under the settings
// lock instead of published copies.
#include <stdexcept>

#include "registry_internal.hpp"
#include "tavrin/sound_settings.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/widgets.hpp"
#include "vireomodern/renderer_context.hpp"

namespace tavrinui::config {
namespace {

using tavrin::config::Config;
using tavrin::config::ConfigValue;

Config& require_config(const std::string& id, const char* missing) {
    Config* config = detail::find_config(id);
    if (config == nullptr) throw std::runtime_error(missing);
    return *config;
}

constexpr const char* general_missing =
    "General config has not been created yet. Call create_general_tab() first.";
constexpr const char* graphics_missing =
    "Graphics config has not been created yet. Call create_graphics_tab() first.";
constexpr const char* sound_missing = "sound config has not been created yet. Call create_sound_tab() first.";

uint32_t enum_value(const Config& config, const char* id) {
    return std::get<uint32_t>(config.get_option_value(id));
}

// STAND-IN page of the tabs whose own pages have not landed.
void create_empty_page(ContextId context, Element* parent) {
    context.create_element<ConfigPage>(parent, 0u);
}

template <class Read> auto read_locked(const std::string& id, const char* missing, Read read) {
    std::lock_guard lock(settings_mutex());
    return read(require_config(id, missing));
}

} // namespace

Config& create_general_tab(const GeneralTabOptions& options, const std::string& name) {
    Config& config = create_config_tab(name, "general", false);
    config.add_bool_option("debug_mode", "Debug Mode", "Enables debugging features.", false, true);
    if (options.has_rumble_strength) {
        config.add_percent_option("rumble_strength", "Rumble Strength",
                                  "Controls the strength of rumble when using a controller that supports it. "
                                  "<b>Setting this to zero will disable rumble.</b>",
                                  false, 25);
    }
    if (options.has_gyro_sensitivity) {
        config.add_percent_option("gyro_sensitivity", "Gyro Sensitivity",
                                  "Controls the sensitivity of gyro aiming when using items in first person "
                                  "for controllers that support "
                                  "it.<b>Setting this to zero will disable gyro.</b><br /><br /><b>Note: To "
                                  "recalibrate controller gyro, "
                                  "set the controller down on a still, flat surface for 5 seconds.</b>",
                                  false, 25);
    }
    if (options.has_mouse_sensitivity) {
        config.add_percent_option("mouse_sensitivity", "Mouse Sensitivity",
                                  "Controls the sensitivity of mouse aiming when using items in first "
                                  "person. <b>Setting this to zero will "
                                  "disable mouse aiming.</b><br /><br /><b>Note: This option does not allow "
                                  "mouse buttons to activate "
                                  "items. Mouse aiming is intended to be used with inputs that are mapped to "
                                  "mouse movement, such as gyro "
                                  "on Steam Deck.</b>",
                                  false, tavrinui::is_steam_deck() ? 50 : 0);
    }
    config.add_percent_option("joystick_deadzone", "Joystick Deadzone",
                              "Applies a deadzone to joystick inputs.", false, 5);
    config.add_enum_option(
        "background_input_mode", "Background Input Mode",
        "Allows the game to read controller input when out of focus.<br/><b>This setting does "
        "not affect keyboard input.</b>",
        {{0, "Off", "Off"}, {1, "On", "On"}}, 1);
    return config;
}

Config& create_graphics_tab(const std::string& name) {
    Config& config = create_config_tab(name, "graphics", true);
    config.add_bool_option("developer_mode", "Dev Mode", "Enables developer features.", false, true);
    config.add_enum_option(
        "res_option", "Resolution",
        "Sets the output resolution of the game. <tavrin-color primary>Original</tavrin-color> matches the "
        "game's "
        "original 240p resolution. <tavrin-color primary>Original 2x</tavrin-color> will render at 480p. "
        "<tavrin-color primary>Auto</tavrin-color> will scale based on the game window's resolution.",
        {{0, "Original", "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto", "Auto"}}, 2);
    config.add_enum_option(
        "ds_option", "Downsampling Quality",
        "Renders at a higher resolution and scales it down to the output resolution for increased quality. "
        "Only "
        "available in <tavrin-color primary>Original</tavrin-color> and <tavrin-color primary>Original "
        "2x</tavrin-color> resolution.<br /><br />Note: <tavrin-color primary>4x</tavrin-color> downsampling "
        "quality "
        "at <tavrin-color primary>Original 2x</tavrin-color> resolution may cause performance issues on low "
        "end "
        "devices, as it will cause the game to render <tavrin-color warning>at almost 4k internal "
        "resolution</tavrin-color>.",
        {{0, "Off", "Off"}, {2, "2x", "2x"}, {4, "4x", "4x"}}, 0);
    config.add_enum_option(
        "ar_option", "Aspect Ratio",
        "Sets the horizontal aspect ratio. <tavrin-color primary>Original</tavrin-color> uses the "
        "game's original 4:3 aspect ratio. <tavrin-color primary>Expand</tavrin-color> will adjust "
        "to match the game window's aspect ratio.",
        {{0, "Original", "Original"}, {1, "Expand", "Expand"}}, 1);
    config.add_enum_option(
        "wm_option", "Window Mode",
        "Sets whether the game should display <tavrin-color primary>Windowed</tavrin-color> or "
        "<tavrin-color primary>Fullscreen</tavrin-color>. You can also use <tavrin-color "
        "primary>F11</tavrin-color> or <tavrin-color primary>Alt + Enter</tavrin-color> to toggle "
        "this option.",
        {{0, "Windowed", "Windowed"}, {1, "Fullscreen", "Fullscreen"}}, tavrinui::is_steam_deck() ? 1 : 0);
    const std::string refresh_description =
        "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you "
        "have issues "
        "with <tavrin-color primary>Display</tavrin-color> mode while using an external frame limiter, use "
        "<tavrin-color primary>Manual</tavrin-color> mode instead and configure it to that same frame "
        "limit.<br "
        "/><br /><tavrin-color primary>Detected display refresh rate: 60hz</tavrin-color>";
    config.add_enum_option("rr_option", "Framerate", refresh_description,
                           {{0, "Original", "Original"}, {1, "Display", "Display"}, {2, "Manual", "Manual"}},
                           1);
    config.add_number_option("rr_manual_value", "", refresh_description, 20, 240, 1, 0, false, 60);
    config.add_enum_option(
        "msaa_option", "MS Anti-Aliasing",
        "Sets the multisample anti-aliasing (MSAA) quality level. This reduces jagged edges in the "
        "final image at the expense of rendering performance.<br /><br /><tavrin-color "
        "primary>Note: This option won't be available if your GPU does not support programmable "
        "MSAA sample positions, as it is currently required to avoid rendering "
        "glitches.</tavrin-color>",
        {{0, "None", "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}}, 1);
    config.add_enum_option(
        "hr_option", "HUD Placement",
        "Adjusts the placement of HUD elements to fit the selected aspect ratio. <tavrin-color "
        "primary>Expand</tavrin-color> will use the aspect ratio of the game's output window.",
        {{0, "Original", "Original"}, {1, "Clamp16x9", "16:9"}, {2, "Expand", "Expand"}}, 1);
    config.add_enum_option("api_option", "Graphics API", "Selects the graphics API to use.",
                           {{0, "Auto", "Auto"}, {2, "Vulkan", "Vulkan"}}, 0, true);
    config.add_enum_option("hpfb_option", "High Precision Framebuffer",
                           "Sets whether to use a high precision framebuffer.",
                           {{0, "Auto", "Auto"}, {1, "On", "On"}, {2, "Off", "Off"}}, 2, true);

    config.add_option_disable_dependency("ds_option", "res_option", {ConfigValue{uint32_t{2}}});
    config.add_option_hide_dependency("rr_manual_value", "rr_option",
                                      {ConfigValue{uint32_t{0}}, ConfigValue{uint32_t{1}}});
    // ds_option is stored as its number, not by key.
    config.set_option_deserializer("ds_option", [](const nlohmann::json& stored) -> ConfigValue {
        if (stored.is_number_unsigned()) return stored.get<uint32_t>();
        if (stored.is_number_integer() && stored.get<int64_t>() >= 0)
            return static_cast<uint32_t>(stored.get<int64_t>());
        return uint32_t{0};
    });
    config.set_option_serializer("ds_option", [](const ConfigValue& value) -> nlohmann::json {
        if (const uint32_t* v = std::get_if<uint32_t>(&value)) return *v;
        return 0u;
    });
    config.set_load_callback(push_graphics_config);
    config.set_save_callback(push_graphics_config);
    return config;
}

void create_controls_tab(const std::string& name) {
    add_tab(name, "controls", create_empty_page);
}

Config& create_sound_tab(const std::string& name) {
    Config& config = create_config_tab(name, "sound", false);
    config.add_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", false,
                              100);
    tavrin::follow_main_volume_option(config);
    return config;
}

void create_mods_tab(const std::string& name) {
    add_tab(name, "mods", create_empty_page);
}

Config& get_general_config() {
    return require_config("general", general_missing);
}

Config& get_graphics_config() {
    return require_config("graphics", graphics_missing);
}

Config& get_sound_config() {
    return require_config("sound", sound_missing);
}

double get_main_volume() {
    return read_locked("sound", sound_missing,
                       [](const Config& c) { return std::get<double>(c.get_option_value("main_volume")); });
}

double get_gyro_sensitivity() {
    return read_locked("general", general_missing, [](const Config& c) {
        return std::get<double>(c.get_option_value("gyro_sensitivity"));
    });
}

double get_mouse_sensitivity() {
    return read_locked("general", general_missing, [](const Config& c) {
        return std::get<double>(c.get_option_value("mouse_sensitivity"));
    });
}

double get_joystick_deadzone() {
    return read_locked("general", general_missing, [](const Config& c) {
        return std::get<double>(c.get_option_value("joystick_deadzone"));
    });
}

double get_rumble_strength() {
    return read_locked("general", general_missing, [](const Config& c) {
        return std::get<double>(c.get_option_value("rumble_strength"));
    });
}

bool has_mouse_sensitivity_option() {
    return read_locked("general", general_missing,
                       [](const Config& c) { return c.has_option("mouse_sensitivity"); });
}

bool has_rumble_strength_option() {
    return read_locked("general", general_missing,
                       [](const Config& c) { return c.has_option("rumble_strength"); });
}

bool is_debug_mode_enabled() {
    return read_locked("general", general_missing,
                       [](const Config& c) { return std::get<bool>(c.get_option_value("debug_mode")); });
}

bool is_background_input_enabled() {
    return read_locked("general", general_missing, [](const Config& c) {
        return std::get<uint32_t>(c.get_option_value("background_input_mode")) == 1;
    });
}

void toggle_fullscreen() {
    std::lock_guard lock(settings_mutex());
    Config& config = get_graphics_config();
    const uint32_t next = enum_value(config, "wm_option") == 0 ? 1 : 0;
    config.set_option_value("wm_option", next);
    config.commit_option("wm_option");
    publish_config(config);
    push_graphics_config();
}

void push_graphics_config() {
    std::lock_guard lock(settings_mutex());
    const Config& config = get_graphics_config();
    vireomodern::renderer::GraphicsConfig values;
    values.developer_mode = std::get<bool>(config.get_option_value("developer_mode"));
    values.res_option = static_cast<int32_t>(enum_value(config, "res_option"));
    values.wm_option = static_cast<int32_t>(enum_value(config, "wm_option"));
    values.hr_option = static_cast<int32_t>(enum_value(config, "hr_option"));
    values.api_option = static_cast<int32_t>(enum_value(config, "api_option"));
    values.ar_option = static_cast<int32_t>(enum_value(config, "ar_option"));
    values.msaa_option = static_cast<int32_t>(enum_value(config, "msaa_option"));
    values.rr_option = static_cast<int32_t>(enum_value(config, "rr_option"));
    values.hpfb_option = static_cast<int32_t>(enum_value(config, "hpfb_option"));
    values.rr_manual_value =
        static_cast<int32_t>(std::get<double>(config.get_option_value("rr_manual_value")));
    values.ds_option = static_cast<int32_t>(enum_value(config, "ds_option"));
    vireomodern::renderer::set_graphics_config(values);
}

} // namespace tavrinui::config
