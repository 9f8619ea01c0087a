#pragma once
// "mods.json", the mod list file of the application folder: enabled mods, the latest
// game mode and the load order.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavrin/version.hpp"

namespace tavrin::mods {

// Reads the file, or its ".bak" when the file cannot be opened or does not parse. Each
// key is taken on its own: "enabled_mods" only as an array of strings (added to
// `enabled_mods`); "latest_game_mode" replaces the mode when a string and empties it when
// of another type (absent: unchanged); "mod_order" as an array of strings, anything else
// an empty list. False, with nothing touched, when neither file could be read.
bool load_mods_config_file(const std::filesystem::path& path, std::string& latest_game_mode,
                           std::unordered_set<std::string>& enabled_mods,
                           std::vector<std::string>& mod_order);

// Writes the three keys in the order "enabled_mods", "latest_game_mode", "mod_order" with
// an indent of 4 and no trailing newline, through "<path>.temp"; the previous file becomes
// "<path>.bak". False, leaving both as they were, when the write cannot be made.
bool save_mods_config_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                           const std::unordered_set<std::string>& enabled_mods,
                           const std::vector<std::string>& mod_order);

// Versions compare by major, minor and patch as signed numbers; the suffix takes no part.
bool is_older_version(const Version& a, const Version& b);

// A registered deprecation covers `version` when its reason is not 0 and its version is
// -1.-1.-1 with an empty suffix (every version) or not older than `version`.
bool deprecation_covers(int32_t reason, const Version& deprecated_up_to, const Version& version);

} // namespace tavrin::mods
