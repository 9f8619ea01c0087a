#pragma once
// The settings: the registry of option configurations and settings tabs, the settings
// modal built from it, and the configurations of the built-in tabs ("general",
// "graphics", "sound", each stored as "<id>.json" in the application folder, plus the
// "controls" and "mods" tabs, which have no configuration of their own).
//
// Start-up, main thread, before the UI exists: the tab creators register their tabs in
// order, then `finalize` loads every configuration and the controls file. UI start-up:
// `init_modal` builds the modal (hidden). Afterwards the modal is opened with
// `select_tab` and `open_modal` (the launcher, dropped files, the menu key in game).
//
// Settings lock: after start-up every access to a registered configuration holds
// `settings_mutex()` (recursive: change callbacks re-enter the configuration). Lock order:
// the UI state lock first, then the settings lock; code that holds the settings lock on
// another thread takes no UI lock. Values that other threads read are published copies,
// refreshed under the lock after every load, page edit, commit, revert and save.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tavrin/config.hpp"
#include "tavrinui/ui_keys.hpp"

namespace tavrinui {
class Element;
class TabbedModal;
enum class TabCloseContext : uint32_t;
} // namespace tavrinui

namespace tavrinui::config {

// --- Registry ---

using TabCreate = std::function<void(ContextId context, Element* parent)>;
using TabCanClose = std::function<bool(TabCloseContext)>;
using TabOnClose = std::function<void(TabCloseContext)>;

// A new configuration with an options page as its tab (appended to the tab list). The
// configuration lives as long as the program, at a stable address. Before `finalize`.
tavrin::config::Config& create_config_tab(const std::string& name, const std::string& id,
                                          bool requires_confirmation);
// A tab without a configuration: `create` builds its page into `parent` (with the modal's
// context open) each time the tab becomes active; `can_close` may refuse to leave the tab
// (false keeps it); `on_close` is told that the tab is left. Empty close callbacks are
// skipped. Before `init_modal`.
void add_tab(const std::string& name, const std::string& id, TabCreate create, TabCanClose can_close = {},
             TabOnClose on_close = {});
// Throws std::runtime_error "Could not find config with ID '<id>'.".
tavrin::config::Config& get_config(const std::string& id);
// Loads every registered configuration in registration order, then the controls file
// ("controls.json" in the application folder). Throws std::runtime_error when called twice.
void finalize();

// Builds the settings modal (hidden) in its own context: one tab per registered tab,
// hidden ones invisible, the first active; a quit and a close button in its header.
// Throws std::runtime_error before `finalize` and when called twice.
void init_modal();
// The UI is going away (its deinit hook): the modal goes with its context, and a later
// `init_modal` builds it again.
void forget_modal();
// These four throw std::runtime_error "Config modal has not been initialized." before
// `init_modal`. The calling thread's open context (if another) is released meanwhile.
ContextId config_modal_context();
void open_modal();
// Asks the active tab first (its unapplied changes may keep the modal open).
void close_modal();
TabbedModal* get_config_modal();
// Makes the tab with that id active. Before `init_modal` it throws std::runtime_error
// "No tab with ID '<id>' has been added to the config modal."; afterwards an unknown id
// does nothing.
void select_tab(const std::string& id);
// Before `init_modal` marks the entry (an unknown id throws as `select_tab` does);
// afterwards shows or hides the modal's tab (an unknown id does nothing).
void set_tab_visible(const std::string& id, bool visible);

// --- Settings lock and published copies ---

std::recursive_mutex& settings_mutex();
// The copier run for a registered configuration by `publish_config` (replaces an earlier
// one). It runs under the settings lock.
void set_config_publisher(const std::string& id,
                          std::function<void(const tavrin::config::Config&)> publisher);
// Runs the configuration's publisher, if it is registered and has one. The caller holds
// the settings lock.
void publish_config(const tavrin::config::Config& config);

// Sets an option of a registered configuration from code (pending when it requires
// confirmation) under the settings lock, then publishes it; the page shows the new value
// at its next update. Throws as `get_config`.
void set_value(const std::string& config_id, const std::string& option_id,
               const tavrin::config::ConfigValue& value);

// --- Saving ---

// The text shown when a configuration's file could not be written.
std::string save_failure_message(const tavrin::config::Config& config);
// Saves under the settings lock and publishes; on failure reports it with a one-button
// prompt (opened after the lock is released). False when the file was not written; the
// values stay in effect for this run either way.
bool save_and_report(tavrin::config::Config& config);
// As `save_and_report`, for actions run by a prompt's button: the report is shown on the
// next frame of the settings modal, once that prompt has closed.
bool save_and_report_later(tavrin::config::Config& config);

// --- The built-in tabs ---

struct GeneralTabOptions {
    bool has_rumble_strength = false;
    bool has_gyro_sensitivity = false;
    bool has_mouse_sensitivity = false;
};

tavrin::config::Config& create_general_tab(const GeneralTabOptions& options, const std::string& name);
// The "graphics" configuration (confirmation required); loading and saving it hands the
// values to the runtime (`push_graphics_config`).
tavrin::config::Config& create_graphics_tab(const std::string& name);
// The "controls" tab: the controls page. Leaving it (another tab, or closing the modal)
// writes "controls.json" in the application folder; a failed write is reported, and the
// bindings stay in effect for this run.
void create_controls_tab(const std::string& name);
// The text shown when the controls file at `path` could not be written.
std::string controls_save_failure_message(const std::filesystem::path& path);
// The "sound" configuration; its "main_volume" drives the audio output's volume.
tavrin::config::Config& create_sound_tab(const std::string& name);
// The "mods" tab (then asks the mod menu for a refresh without a rescan).
void create_mods_tab(const std::string& name);

// Throw std::runtime_error when the configuration has not been created yet.
tavrin::config::Config& get_general_config();
tavrin::config::Config& get_graphics_config();
tavrin::config::Config& get_sound_config();
// Wait-free reads of the sound configuration's published values (the same error before
// `create_sound_tab`; a missing option or another type throws std::bad_variant_access).
double get_sound_config_number(const std::string& id);
double get_main_volume();

// --- General getters (any thread) ---
// Until `create_general_tab` each throws std::runtime_error "General config has not been
// created yet. Call create_general_tab() first.". They read the current (committed) values.
//
// Typed reads of any general option, under the settings lock; a missing option or another
// type throws std::bad_variant_access.
bool get_general_config_bool(const std::string& id);
double get_general_config_number(const std::string& id);
uint32_t get_general_config_enum(const std::string& id);
// Wait-free reads of published copies, for the input pump, the VI thread and the draw
// hook. The optional ones throw std::bad_variant_access when their option was not created:
// ask the matching `has_..._option` first.
bool has_rumble_strength_option();
bool has_gyro_sensitivity_option();
bool has_mouse_sensitivity_option();
double get_rumble_strength();
double get_gyro_sensitivity();
double get_mouse_sensitivity();
double get_joystick_deadzone();
// "background_input_mode" equals 1; "debug_mode".
bool is_background_input_enabled();
bool is_debug_mode_enabled();

// --- Graphics (any thread) ---
// Until `create_graphics_tab` each throws std::runtime_error "Graphics config has not been
// created yet. Call create_graphics_tab() first.". All hold the settings lock for their
// whole work; the caller must not hold the renderer's configuration mutex.
//
// The renderer's report on MSAA: without sample-position support the option is disabled
// with its reason; else the values above `renderer::get_max_supported_msaa` are greyed.
void update_msaa_availability(bool sample_positions_supported);
// The display's refresh rate, shown at the end of the Framerate descriptions.
void update_display_refresh_rate(int hz);
// Flips "wm_option" (from its pending value) and makes it current at once, then hands the
// settings to the renderer; other pending changes stay pending and no file is written.
void toggle_fullscreen();
// Fills a runtime graphics configuration from the current graphics values and hands it
// to `vireomodern::renderer::set_graphics_config` (the configuration's on-load and on-save
// callback).
void push_graphics_config();
// The note under the downsampling option for a resolution and a downsampling factor.
std::string downsampling_note(uint32_t resolution, uint32_t downsampling);

// Titles of the registered tabs, in order.
std::vector<std::string> tab_titles();

// Forgets every configuration and tab, the loaded flag and the modal (tests; the modal's
// context goes with the UI).
void reset_for_tests();

} // namespace tavrinui::config
