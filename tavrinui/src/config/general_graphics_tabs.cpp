// The General and Graphics settings tabs: their options, the getters other threads read,
// the hand-over of the graphics settings to the renderer, and the calls that arrive from
// the renderer's threads and the main thread's event loop.
//
// Threads: every access to the two configurations holds the settings lock; the calls from
// other threads take it for their whole work (then, inside `set_graphics_config`, the
// renderer's configuration mutex). The getters read published copies (atomics), refreshed
// by the registry's publish step, and never wait.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

#include "registry_internal.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/tavrinui.hpp"
#include "vireomodern/renderer_context.hpp"

namespace tavrinui::config {
namespace {

using tavrin::config::Config;
using tavrin::config::ConfigValue;
using tavrin::config::OptionChangeKind;

constexpr const char* general_missing =
    "General config has not been created yet. Call create_general_tab() first.";
constexpr const char* graphics_missing =
    "Graphics config has not been created yet. Call create_graphics_tab() first.";

// The published copies of the general values. The flags, which never change after start-up,
// and each value live on cache lines of their own, so that republishing one value does not
// disturb readers of the others.
struct PublishedGeneral {
    // Stored with release and loaded with acquire in `require_general`; the getters go through
    // that check before they read a value.
    alignas(64) std::atomic<bool> created{false};
    std::atomic<bool> has_rumble{false};
    std::atomic<bool> has_gyro{false};
    std::atomic<bool> has_mouse{false};
    alignas(64) std::atomic<double> rumble{0};
    alignas(64) std::atomic<double> gyro{0};
    alignas(64) std::atomic<double> mouse{0};
    alignas(64) std::atomic<double> deadzone{0};
    alignas(64) std::atomic<bool> debug{false};
    // Has no alignment of its own, so it sits on the line that `debug` starts.
    std::atomic<uint32_t> background_input{0};
};

// Stores only a changed value (an unchanged line stays shared in the readers' caches).
template <class T> void publish(std::atomic<T>& slot, T value) {
    // The load and the store are two separate steps, which relies on one writer at a time. Relaxed
    // order is enough because each value stands alone: a reader may see a new rumble strength
    // beside an old gyro sensitivity.
    if (slot.load(std::memory_order_relaxed) != value) slot.store(value, std::memory_order_relaxed);
}

// Constant-initialised: the getters pay no guard for a function-local static.
constinit PublishedGeneral published_general;

PublishedGeneral& general() {
    return published_general;
}

// The graphics counterpart of `created`. It is separate because either tab may exist without the
// other.
std::atomic<bool> graphics_created{false};

void require_general() {
    if (!general().created.load(std::memory_order_acquire)) throw std::runtime_error(general_missing);
}

// Checks the flag first and the registry second, with the same message for both failures. Callers
// that go on to use the configuration should hold the settings lock.
Config& general_config() {
    require_general();
    Config* config = detail::find_config("general");
    if (config == nullptr) throw std::runtime_error(general_missing);
    return *config;
}

Config& graphics_config() {
    if (!graphics_created.load(std::memory_order_acquire)) throw std::runtime_error(graphics_missing);
    Config* config = detail::find_config("graphics");
    if (config == nullptr) throw std::runtime_error(graphics_missing);
    return *config;
}

// `T` is deduced from `fallback` and must be exactly the type the option stores: 0.0 selects
// double, `false` selects bool and `uint32_t{1}` selects an enum option's number. A value of
// another type yields the fallback instead of throwing.
template <class T> T value_or_default(const Config& config, const char* id, T fallback) {
    const ConfigValue value = config.get_option_value(id);
    const T* typed = std::get_if<T>(&value);
    return typed != nullptr ? *typed : fallback;
}

// Under the settings lock (the registry runs it).
void publish_general(const Config& config) {
    PublishedGeneral& p = general();
    // The presence flags are published with the values, because a strength of 0 is a valid setting
    // and cannot also mean that the option was left out.
    publish(p.has_rumble, config.has_option("rumble_strength"));
    publish(p.has_gyro, config.has_option("gyro_sensitivity"));
    publish(p.has_mouse, config.has_option("mouse_sensitivity"));
    publish(p.rumble, value_or_default(config, "rumble_strength", 0.0));
    publish(p.gyro, value_or_default(config, "gyro_sensitivity", 0.0));
    publish(p.mouse, value_or_default(config, "mouse_sensitivity", 0.0));
    publish(p.deadzone, value_or_default(config, "joystick_deadzone", 0.0));
    publish(p.debug, value_or_default(config, "debug_mode", false));
    // The fallback 1 is On, the same as the option's default.
    publish(p.background_input, value_or_default(config, "background_input_mode", uint32_t{1}));
}

// Two failures are kept apart: `std::runtime_error` when the General tab was not created, and
// `std::bad_variant_access` when the tab exists without this option. The latter is also what
// `std::get` throws on a value of the wrong type.
double optional_value(const std::atomic<bool>& present, const std::atomic<double>& value) {
    require_general();
    // An option that was not created has no value.
    if (!present.load(std::memory_order_relaxed)) throw std::bad_variant_access();
    return value.load(std::memory_order_relaxed);
}

// Shared by `rr_option` and `rr_manual_value`, so that both show the same text. The rate is part
// of the text, which therefore has to be rebuilt when the display changes.
std::string refresh_rate_description(int hz) {
    return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you "
           "have issues with <tavrin-color primary>Display</tavrin-color> mode while using an external frame "
           "limiter, use <tavrin-color primary>Manual</tavrin-color> mode instead and configure it to that "
           "same "
           "frame limit.<br /><br /><tavrin-color primary>Detected display refresh rate: " +
           std::to_string(hz) + "hz</tavrin-color>";
}

} // namespace

// `resolution` is a `res_option` value and `downsampling` is the factor itself, not a menu index.
// At resolution 0 a factor of 4 gives 240 x 4 = 960p, and at resolution 1 a factor of 2 gives 480
// x 2 = 960p. Other factors give an empty note, while a resolution other than 0 or 1 gives the
// auto text whatever the factor.
std::string downsampling_note(uint32_t resolution, uint32_t downsampling) {
    switch (resolution) {
    case 0:
        return downsampling == 4   ? "Rendered in 960p and scaled to 240p"
               : downsampling == 2 ? "Rendered in 480p and scaled to 240p"
                                   : "";
    case 1:
        return downsampling == 4   ? "Rendered in 4K and scaled to 480p"
               : downsampling == 2 ? "Rendered in 960p and scaled to 480p"
                                   : "";
    default:
        return "Downsampling is not available at auto resolution";
    }
}

namespace {
// Runs inside the configuration's change callbacks (the caller holds the settings lock).
void update_downsampling_note(Config& graphics, uint32_t resolution, OptionChangeKind kind) {
    // A pending change is described with the other pending value, so the note matches what the
    // page shows before Apply. Other kinds of change use the value in effect.
    const ConfigValue ds = kind == OptionChangeKind::Pending ? graphics.get_temp_option_value("ds_option")
                                                             : graphics.get_option_value("ds_option");
    const uint32_t* factor = std::get_if<uint32_t>(&ds);
    // The disabled reason doubles as the note and is set even while the option is usable. Setting
    // it does not disable anything; that comes from the dependency on `res_option`. A value that
    // is not a number counts as factor 0, which gives an empty note at resolutions 0 and 1.
    graphics.set_option_disabled_reason("ds_option", downsampling_note(resolution, factor ? *factor : 0));
}
} // namespace

Config& create_general_tab(const GeneralTabOptions& options, const std::string& name) {
    general().created.store(true, std::memory_order_release);
    // Created without confirmation, so changes are saved when the tab closes and no prompt
    // appears.
    Config& config = create_config_tab(name, "general", false);
    config.add_bool_option("debug_mode", "Debug Mode", "Enables debugging features.", false, true);
    // An option left out here keeps its presence flag false. `has_rumble_strength_option` then
    // returns false and `get_rumble_strength` throws; gyro and mouse work the same way.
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
        // The default depends on the device: 50 on a Steam Deck, and 0 elsewhere, which leaves
        // mouse aiming off.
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
    // Setting the publisher does not run it, so `publish_general` is called once by hand. The
    // getters then return the defaults until `finalize` loads the file and publishes again.
    set_config_publisher("general", publish_general);
    publish_general(config);
    return config;
}

Config& create_graphics_tab(const std::string& name) {
    graphics_created.store(true, std::memory_order_release);
    // Requires confirmation: edits stay pending until they are applied, and closing the tab with
    // pending edits opens the prompt.
    Config& config = create_config_tab(name, "graphics", true);
    config.add_bool_option("developer_mode", "Dev Mode", "Enables developer features.", false, true);
    // The numbers in these lists are the values that `push_graphics_config` hands to the renderer,
    // so renumbering an entry changes what the renderer receives.
    config.add_enum_option(
        "res_option", "Resolution",
        "Sets the output resolution of the game. <tavrin-color primary>Original</tavrin-color> matches the "
        "game's "
        "original 240p resolution. <tavrin-color primary>Original 2x</tavrin-color> will render at 480p. "
        "<tavrin-color primary>Auto</tavrin-color> will scale based on the game window's resolution.",
        {{0, "Original", "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto", "Auto"}}, 2);
    // The values are the factors 0, 2 and 4 rather than consecutive indices. `downsampling_note`
    // and the custom serializer pair below depend on that.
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
    // Starts in fullscreen (1) on a Steam Deck and windowed (0) elsewhere.
    config.add_enum_option(
        "wm_option", "Window Mode",
        "Sets whether the game should display <tavrin-color primary>Windowed</tavrin-color> or "
        "<tavrin-color primary>Fullscreen</tavrin-color>. You can also use <tavrin-color "
        "primary>F11</tavrin-color> or <tavrin-color primary>Alt + Enter</tavrin-color> to toggle "
        "this option.",
        {{0, "Windowed", "Windowed"}, {1, "Fullscreen", "Fullscreen"}}, tavrinui::is_steam_deck() ? 1 : 0);
    // 60 stands in until `update_display_refresh_rate` supplies the detected rate.
    const std::string refresh_description = refresh_rate_description(60);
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
    // The values are 0 and 2, with 1 not offered, so they must not be treated as positions in the
    // list.
    config.add_enum_option("api_option", "Graphics API", "Selects the graphics API to use.",
                           {{0, "Auto", "Auto"}, {2, "Vulkan", "Vulkan"}}, 0, true);
    // Here 1 is On and 2 is Off, so the default of 2 means Off.
    config.add_enum_option("hpfb_option", "High Precision Framebuffer",
                           "Sets whether to use a high precision framebuffer.",
                           {{0, "Auto", "Auto"}, {1, "On", "On"}, {2, "Off", "Off"}}, 2, true);

    // Value 2 is Auto, for which there is no fixed output height to multiply.
    config.add_option_disable_dependency("ds_option", "res_option", {ConfigValue{uint32_t{2}}});
    // Hidden for Original (0) and Display (1), which leaves the manual rate visible for Manual
    // (2). Its value is kept and still sent to the renderer while hidden.
    config.add_option_hide_dependency("rr_manual_value", "rr_option",
                                      {ConfigValue{uint32_t{0}}, ConfigValue{uint32_t{1}}});
    // The downsampling note follows both options, pending values included.
    config.add_option_change_callback(
        "res_option", [](ConfigValue new_value, ConfigValue, OptionChangeKind kind) {
            // Looked up at call time and used without a null check: the callback belongs to this
            // very configuration, which is registered while its options change.
            Config& graphics = *detail::find_config("graphics");
            update_downsampling_note(graphics, std::get<uint32_t>(new_value), kind);
        });
    // The new value is ignored because `update_downsampling_note` reads the factor again according
    // to `kind`. What this callback has to fetch is the matching resolution. For example, with
    // resolution 1 pending and a factor of 2 just chosen, the note speaks of 960p scaled to 480p
    // before either is applied.
    config.add_option_change_callback("ds_option", [](ConfigValue, ConfigValue, OptionChangeKind kind) {
        Config& graphics = *detail::find_config("graphics");
        const ConfigValue resolution = kind == OptionChangeKind::Pending
                                           ? graphics.get_temp_option_value("res_option")
                                           : graphics.get_option_value("res_option");
        update_downsampling_note(graphics, std::get<uint32_t>(resolution), kind);
    });
    // ds_option is stored as its number, not by key. Only the factors the menu offers are
    // read back; anything else (a hand-edited file) keeps the default, Off.
    config.set_option_deserializer("ds_option", [](const nlohmann::json& stored) -> ConfigValue {
        // Strings, booleans, fractions and null end here and give Off.
        if (!stored.is_number_integer()) return uint32_t{0};
        // Compared at full width before narrowing. 4294967298 is 2^32 + 2 and would turn into 2 if
        // it were cut to 32 bits first; here it matches neither factor and gives Off.
        if (stored.is_number_unsigned()) {
            const uint64_t value = stored.get<uint64_t>();
            return value == 2 || value == 4 ? uint32_t(value) : uint32_t{0};
        }
        // Reached for integers held as signed, such as negative ones: -2 matches neither factor
        // and gives Off.
        const int64_t value = stored.get<int64_t>();
        return value == 2 || value == 4 ? uint32_t(value) : uint32_t{0};
    });
    // Writes the plain number that the deserializer above expects. The two must change together,
    // or stored settings would fall back to Off.
    config.set_option_serializer("ds_option", [](const ConfigValue& value) -> nlohmann::json {
        if (const uint32_t* v = std::get_if<uint32_t>(&value)) return *v;
        return 0u;
    });
    // The note of the defaults: a missing file loads without change callbacks.
    update_downsampling_note(config, 2, OptionChangeKind::Loaded);
    // The renderer receives the settings after a load and again after a save, so applying the page
    // needs no separate push. A save made through the registry already holds the settings lock,
    // and the push locks it a second time.
    config.set_load_callback(push_graphics_config);
    config.set_save_callback(push_graphics_config);
    return config;
}

Config& get_general_config() {
    return general_config();
}

Config& get_graphics_config() {
    return graphics_config();
}

// Unlike the named getters further down, this reads the configuration itself and may wait for the
// settings lock. An option that holds another type throws `std::bad_variant_access`.
bool get_general_config_bool(const std::string& id) {
    std::lock_guard lock(settings_mutex());
    return std::get<bool>(general_config().get_option_value(id));
}

double get_general_config_number(const std::string& id) {
    std::lock_guard lock(settings_mutex());
    return std::get<double>(general_config().get_option_value(id));
}

// Returns the option's number, not its key or its position in the list.
uint32_t get_general_config_enum(const std::string& id) {
    std::lock_guard lock(settings_mutex());
    return std::get<uint32_t>(general_config().get_option_value(id));
}

// Lets a caller ask before using `get_rumble_strength`, which throws when the option was left out.
// It throws too if the General tab does not exist.
bool has_rumble_strength_option() {
    require_general();
    return general().has_rumble.load(std::memory_order_relaxed);
}

bool has_gyro_sensitivity_option() {
    require_general();
    return general().has_gyro.load(std::memory_order_relaxed);
}

bool has_mouse_sensitivity_option() {
    require_general();
    return general().has_mouse.load(std::memory_order_relaxed);
}

double get_rumble_strength() {
    return optional_value(general().has_rumble, general().rumble);
}

double get_gyro_sensitivity() {
    return optional_value(general().has_gyro, general().gyro);
}

double get_mouse_sensitivity() {
    return optional_value(general().has_mouse, general().mouse);
}

// Needs no presence check, because the deadzone option is created unconditionally.
double get_joystick_deadzone() {
    require_general();
    return general().deadzone.load(std::memory_order_relaxed);
}

bool is_background_input_enabled() {
    require_general();
    // 1 is the On value of `background_input_mode`.
    return general().background_input.load(std::memory_order_relaxed) == 1;
}

bool is_debug_mode_enabled() {
    require_general();
    return general().debug.load(std::memory_order_relaxed);
}

// Restricts what the menu offers without changing the selected value. It only ever disables, so a
// later call with better support does not bring an option back.
void update_msaa_availability(bool sample_positions_supported) {
    std::lock_guard lock(settings_mutex());
    Config& config = graphics_config();
    if (!sample_positions_supported) {
        // Without sample positions the whole option is switched off, and the supported level no
        // longer matters.
        config.set_option_disabled_reason("msaa_option", "Not available (missing sample positions support)");
        config.set_option_disabled("msaa_option", true);
        return;
    }
    // The level lines up with the option's values: 0 or less disables 2X and 4X, 1 disables 4X
    // alone, and 2 or more leaves all choices open.
    const int level = renderer::get_max_supported_msaa();
    if (level <= 0) {
        config.set_enum_option_value_disabled("msaa_option", 1, true);
        config.set_enum_option_value_disabled("msaa_option", 2, true);
    } else if (level == 1) {
        config.set_enum_option_value_disabled("msaa_option", 2, true);
    }
}

// Both framerate options are updated, since each holds its own copy of the text.
void update_display_refresh_rate(int hz) {
    std::lock_guard lock(settings_mutex());
    Config& config = graphics_config();
    const std::string description = refresh_rate_description(hz);
    config.set_option_description("rr_option", description);
    config.set_option_description("rr_manual_value", description);
}

void toggle_fullscreen() {
    std::lock_guard lock(settings_mutex());
    Config& config = graphics_config();
    // Toggles from the pending value, which is what the page shows. If Fullscreen (1) is selected
    // but not yet applied, the toggle goes to Windowed (0).
    const ConfigValue pending = config.get_temp_option_value("wm_option");
    config.set_option_value("wm_option", uint32_t{std::get<uint32_t>(pending) == 0 ? 1u : 0u});
    // Commits this one option, so the toggle takes effect at once while other unapplied edits on
    // the page stay pending.
    config.commit_option("wm_option");
    publish_config(config);
    // Pushed explicitly because nothing is saved here, so the save callback does not run. The new
    // mode reaches the file with a later save.
    push_graphics_config();
}

// Sends the values in effect, not pending ones, as one complete set. The lock is held from the
// first read through the hand-over, so two threads cannot mix their values or deliver an older set
// after a newer one.
void push_graphics_config() {
    std::lock_guard lock(settings_mutex());
    const Config& config = graphics_config();
    // Throws `std::bad_variant_access` if the option does not hold an enum number, in which case
    // nothing is handed over.
    const auto enum_value = [&config](const char* id) {
        return static_cast<int32_t>(std::get<uint32_t>(config.get_option_value(id)));
    };
    vireomodern::renderer::GraphicsConfig values;
    values.developer_mode = std::get<bool>(config.get_option_value("developer_mode"));
    values.res_option = enum_value("res_option");
    values.wm_option = enum_value("wm_option");
    values.hr_option = enum_value("hr_option");
    values.api_option = enum_value("api_option");
    values.ar_option = enum_value("ar_option");
    values.msaa_option = enum_value("msaa_option");
    values.rr_option = enum_value("rr_option");
    values.hpfb_option = enum_value("hpfb_option");
    // Number options are stored as double; the cast drops any fraction, so 59.9 would be sent as
    // 59.
    values.rr_manual_value =
        static_cast<int32_t>(std::get<double>(config.get_option_value("rr_manual_value")));
    // Sent as the factor 0, 2 or 4.
    values.ds_option = enum_value("ds_option");
    vireomodern::renderer::set_graphics_config(values);
}

namespace detail {
// Clearing the flags is enough: the old values stay in their slots, but the getters throw until
// the tab is created again, which publishes fresh ones.
void reset_general_graphics_for_tests() {
    general().created.store(false);
    general().has_rumble.store(false);
    general().has_gyro.store(false);
    general().has_mouse.store(false);
    graphics_created.store(false);
}
} // namespace detail

} // namespace tavrinui::config
