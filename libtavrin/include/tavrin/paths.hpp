#pragma once
#include <filesystem>

namespace tavrin {

// The application folder, recorded once at start-up; configuration, saves and mods
// live below it.
void set_config_path(const std::filesystem::path& path);
std::filesystem::path get_config_path();

} // namespace tavrin
