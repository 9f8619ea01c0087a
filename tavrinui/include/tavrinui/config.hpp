#pragma once
// The settings configurations: "general", "graphics" and "sound", each stored as
// "<id>.json" in the application folder, and the order of the settings tabs. The pages
// that show and edit them arrive with the settings menus; until then the configurations
// are created, loaded, saved and handed to the runtime here, and the "Controls" and
// "Mods" tabs are registered by title only (they have no configuration of their own).
#include <string>
#include <vector>

#include "tavrin/config.hpp"

namespace tavrinui::config {

struct GeneralTabOptions {
    bool has_rumble_strength = false;
    bool has_gyro_sensitivity = false;
    bool has_mouse_sensitivity = false;
};

tavrin::config::Config& create_general_tab(const GeneralTabOptions& options, const std::string& name);
// The "graphics" configuration (confirmation required); loading and saving it hands the
// values to the runtime (`push_graphics_config`).
tavrin::config::Config& create_graphics_tab(const std::string& name);
void create_controls_tab(const std::string& name);
// The "sound" configuration; its "main_volume" drives the audio output's volume.
tavrin::config::Config& create_sound_tab(const std::string& name);
void create_mods_tab(const std::string& name);

// Loads every created configuration from its file (once); a missing file is written
// with the defaults. Then reads the controls file ("controls.json").
void finalize();

// Throw std::runtime_error when the configuration has not been created yet.
tavrin::config::Config& get_general_config();
tavrin::config::Config& get_graphics_config();
tavrin::config::Config& get_sound_config();
double get_main_volume();

// General options read by input (percent values). Throw std::runtime_error when the
// general configuration has not been created yet, std::bad_variant_access when the
// value is not a number.
double get_gyro_sensitivity();
double get_mouse_sensitivity();
double get_joystick_deadzone();
double get_rumble_strength();
bool has_mouse_sensitivity_option();
bool has_rumble_strength_option();
// "debug_mode" is on; "background_input_mode" equals 1. Fail like the getters above.
bool is_debug_mode_enabled();
bool is_background_input_enabled();
// Switches "wm_option" between windowed (0) and full screen (1), runs its change
// handling and hands the graphics configuration to the renderer. Throws
// std::runtime_error when the graphics configuration has not been created yet.
void toggle_fullscreen();

// Fills a runtime graphics configuration from the current graphics values and hands it
// to `vireomodern::renderer::set_graphics_config`.
void push_graphics_config();

// Titles of the registered tabs, in order.
std::vector<std::string> tab_titles();

// Forgets every configuration and tab (tests).
void reset_for_tests();

} // namespace tavrinui::config
