#pragma once
// What the built-in tab creators reach of the settings registry.
#include <string>

#include "tavrin/config.hpp"

namespace tavrinui::config::detail {

// The registered configuration with that id, or null.
tavrin::config::Config* find_config(const std::string& id);

// Clears the General and Graphics created flags (`reset_for_tests`).
void reset_general_graphics_for_tests();
// Forgets the published sound values (`reset_for_tests`).
void reset_sound_for_tests();

// Reports a file that could not be written: standard error and a one-button prompt, as a
// failed settings save is reported.
void report_save_failure(const std::string& text);

} // namespace tavrinui::config::detail
