// STAND-IN MOD CONTEXT (see tavrin/mods/mod_context.hpp): every operation answers as a
// context with no opened mods would, except where a test scripted another answer.
#include "tavrin/mods/mod_context.hpp"

#include <algorithm>

#include "tavrin/game_registry.hpp"

namespace tavrin::mods {

// Records the calls made to the mod context in calls_ and takes its scripted answers from script_,
// so a test can set up results beforehand and inspect the calls afterwards. No mod file is opened
// and no mod code runs. Operations with neither a record nor a script do nothing or return a fixed
// value. Load results are used up one per call, while the other scripted answers stay until the
// script is replaced or cleared.
std::string error_message(ModLoadError error) {
    switch (error) {
    case ModLoadError::Good:
        return "Good";
    case ModLoadError::InvalidGame:
        return "Invalid game";
    case ModLoadError::NeedsNewerVersion:
        return "Mod requires a newer version of this project";
    case ModLoadError::MissingDependency:
        return "Missing dependency";
    case ModLoadError::WrongDependencyVersion:
        return "Wrong dependency version";
    case ModLoadError::CodeLoadFailed:
        return "Failed to load mod code";
    case ModLoadError::RomPatchConflict:
        return "ROM patch mod conflict";
    case ModLoadError::InvalidRomPatch:
        return "Invalid ROM patch";
    }
    // Reached for values outside the listed cases; the number is added so the message still
    // identifies the error, as in "Unknown mod loading error 99".
    return "Unknown mod loading error " + std::to_string(static_cast<int32_t>(error));
}

ModContext::ModContext() = default;
ModContext::~ModContext() = default;

// Returns the index of the id in the recorded list. Adding the same id again gives the first index
// and no second entry.
size_t ModContext::add_mod_game_id(const std::string& mod_game_id) {
    auto& ids = calls_.mod_game_ids;
    auto it = std::find(ids.begin(), ids.end(), mod_game_id);
    if (it != ids.end()) return static_cast<size_t>(it - ids.begin());
    ids.push_back(mod_game_id);
    return ids.size() - 1;
}

void ModContext::set_mods_config_path(const std::filesystem::path& path) {
    calls_.mods_config_path = path;
}
void ModContext::set_mod_config_directory(const std::filesystem::path& path) {
    calls_.mod_config_directory = path;
}

// The scripted errors are copied out, so each call returns the same list.
std::vector<ModOpenErrorDetails> ModContext::open_mods_in_folder(const std::filesystem::path& folder) {
    calls_.opened_folders.push_back(folder);
    return script_.open_errors;
}

void ModContext::apply_mods_json() {
    ++calls_.apply_mods_json;
}

// Takes the next scripted result, or reports success with an empty list once none are left. With
// one scripted error list, the first call fails and the second succeeds.
std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry&, const std::string& game_mode_id,
                                                       uint8_t*, uint32_t load_address, uint32_t& used_size) {
    ++calls_.load_mods;
    calls_.last_load_address = load_address;
    calls_.last_game_mode = game_mode_id;
    std::vector<ModLoadErrorDetails> result;
    if (!script_.load_results.empty()) {
        result = std::move(script_.load_results.front());
        // The front entry was moved from, so it has to go before the next call reads the front.
        script_.load_results.erase(script_.load_results.begin());
    }
    // used_size is written on both paths: the scripted size on success, 0 when errors are
    // returned.
    used_size = result.empty() ? script_.used_size : 0;
    return result;
}

void ModContext::add_mod_from_memory(const std::string&, std::span<const uint8_t>) {}
void ModContext::add_mod_deprecation(const std::string&, ModDeprecationReason, const Version&) {}
void ModContext::forget_opened_mods() {}

ModContentTypeId ModContext::add_content_type(const ModContentType& type) {
    // Pushed before the id is computed, so the first type gets 1 + 1 = 2 and the next one 3.
    calls_.content_types.push_back(type);
    // Ids 0 and 1 belong to the built-in code and patch content types.
    return calls_.content_types.size() + 1;
}

bool ModContext::add_container_type(const std::string& extension, const std::vector<ModContentTypeId>&,
                                    bool) {
    // The extension is expected without its dot: "abc" is accepted and ".abc" is refused. Refused
    // or repeated extensions are not recorded.
    if (extension.find('.') != std::string::npos) return false;
    if (std::find(calls_.container_types.begin(), calls_.container_types.end(), extension) !=
        calls_.container_types.end()) {
        return false;
    }
    calls_.container_types.push_back(extension);
    return true;
}

std::string ModContext::get_mod_display_name(size_t) const {
    return {};
}
std::filesystem::path ModContext::get_mod_path(size_t) const {
    return {};
}
std::pair<std::string, std::string> ModContext::get_import_names(size_t, size_t) const {
    return {};
}
int ModContext::is_dependency_met(size_t, const std::string&) const {
    // The same code that the full context gives for an index past the opened mods.
    return 1;
}

// Records each request in call order, repeats included. The queries below do not read this record,
// so is_mod_enabled stays false after an enable.
void ModContext::set_mod_enabled(const std::string& mod_id, bool enabled, bool) {
    calls_.enabled.emplace_back(mod_id, enabled);
}

bool ModContext::is_mod_enabled(const std::string&) const {
    return false;
}
bool ModContext::is_mod_enabled_by_dependency(const std::string&) const {
    return false;
}
bool ModContext::is_mod_deprecated(const std::string&, const Version&) const {
    return false;
}
ModDeprecationReason ModContext::get_mod_deprecation_reason(const std::string&) const {
    return 0;
}
Version ModContext::get_mod_deprecation_version(const std::string&) const {
    // The same marker that the full context uses for an id without a deprecation entry.
    return Version{-1, -1, -1, {}};
}

// This and the thumbnail getter return references into script_, so their contents change when a
// test sets or clears the script.
const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string&) const {
    return script_.schema;
}
std::shared_ptr<config::Config> ModContext::get_mod_config(const std::string&) const {
    return script_.config;
}
const std::vector<char>& ModContext::get_mod_thumbnail(const std::string&) const {
    return script_.thumbnail;
}

void ModContext::set_mod_config_value(size_t, const std::string&, const config::ConfigValue&) {}
void ModContext::set_mod_config_value_by_id(const std::string&, const std::string&,
                                            const config::ConfigValue&) {}
config::ConfigValue ModContext::get_mod_config_value(size_t, const std::string&) const {
    return {};
}
config::ConfigValue ModContext::get_mod_config_value_by_id(const std::string&, const std::string&) const {
    return {};
}

// The mode is really stored, so a later get returns it; clear_script does not reset it.
void ModContext::set_latest_game_mode(const std::string& game_mode) {
    latest_game_mode_ = game_mode;
}
std::string ModContext::get_latest_game_mode() const {
    return latest_game_mode_;
}

std::string ModContext::find_mod_id_by_file_name(const std::string&) const {
    return {};
}
std::filesystem::path ModContext::get_mod_path_by_id(const std::string&) const {
    return {};
}
int ModContext::get_mod_order_position_by_id(const std::string&) const {
    return -1;
}
size_t ModContext::get_mod_order_position(size_t) const {
    return 0;
}

// Searches the scripted mods and returns the first match. list_mod_details does not use them and
// stays empty.
std::optional<ModDetails> ModContext::find_mod_details(const std::string& mod_id) const {
    for (const ModDetails& details : script_.known_mods) {
        if (details.mod_id == mod_id) return details;
    }
    return std::nullopt;
}

std::vector<ModDetails> ModContext::list_mod_details(const std::string&) const {
    return {};
}
size_t ModContext::count_game_mode_mods(const std::string&, bool) const {
    return 0;
}
Version ModContext::get_mod_version(size_t) const {
    return {};
}
std::string ModContext::get_mod_id(size_t) const {
    return {};
}
void ModContext::move_mod_in_order(const std::string&, const std::string&, size_t) {}

void register_mod_api_exports() {}
void register_hook_return_exports() {}

// Replaces the whole script, including load results that were not used yet. The recorded calls are
// kept.
void ModContext::set_script(Script script) {
    script_ = std::move(script);
}
// Resets only the scripted answers to their defaults; calls_ keeps what was recorded so far.
void ModContext::clear_script() {
    script_ = Script{};
}

} // namespace tavrin::mods
