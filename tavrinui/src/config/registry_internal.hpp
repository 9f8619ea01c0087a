#pragma once
// What the built-in tab creators reach of the settings registry.
#include <string>

#include "tavrin/config.hpp"

namespace tavrinui::config::detail {

// The registered configuration with that id, or null.
tavrin::config::Config* find_config(const std::string& id);

// Clears the General and Graphics created flags (`reset_for_tests`).
void reset_general_graphics_for_tests();

} // namespace tavrinui::config::detail
