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

// Fills a runtime graphics configuration from the current graphics values and hands it
// to `vireomodern::renderer::set_graphics_config`.
void push_graphics_config();

// Titles of the registered tabs, in order.
std::vector<std::string> tab_titles();

// Forgets every configuration and tab (tests).
void reset_for_tests();

} // namespace tavrinui::config
