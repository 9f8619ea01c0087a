#pragma once
// The runtime's access to the one process-wide mod context. Every use from outside the
// mod system goes through these functions: each takes the mod-context mutex, forwards
// to the context and releases the mutex. Results are copies, so nothing a caller holds
// points into the context after the mutex is released (a rescan or `close_mods` frees
// the opened mods). The context's own callbacks (a content type's on-enabled, run by
// `enable_mod`) run under the mutex and must not call these functions.
//
// Where the current-game mutex is needed as well, it is taken first.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavrin/config.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/version.hpp"

namespace tavrin {

// Creates <application folder>/"mods" and /"mod_config" and tells the mod context where
// "mods.json" and the per-mod configuration files live (`start` does, once connected).
void init_mod_paths();
// <application folder>/"mods" (a path computation; the folder may not exist).
std::filesystem::path get_mods_directory();

} // namespace tavrin

namespace tavrin::mods {

// Registers the mod system with the runtime (tavrin/mod_system.hpp): the program calls it
// before it registers games and starts the runtime; without it the runtime runs without mods.
void connect_runtime();

// The mutex that guards the mod context, and the context itself (use it only while
// holding the mutex; for the runtime's boot and the mod system's own code).
std::mutex& mod_context_mutex();
ModContext& mod_context();

// Opens every mod in the mods folder, prints "Error opening mod %s: %s (%s)\n" on
// standard output for each mod that failed, then applies "mods.json".
void scan_mods();

// Registers a mod game id (from register_game).
size_t add_mod_game_id(const std::string& mod_game_id);

// 1 to 3 have fixed texts; any other value gives "Reason is unknown". Takes no lock.
std::string get_mod_deprecation_reason_text(int reason);

void add_mod_from_memory(const std::string& mod_id, std::span<const uint8_t> bytes);
void add_mod_deprecation(const std::string& mod_id, ModDeprecationReason reason, const Version& version);
void close_mods();
// Writes the mod settings and mod list changes not yet on disk and ends the mod save
// thread (once, at the end of the program's run).
void finish_mod_saves();
ModContentTypeId register_content_type(const ModContentType& type);
bool register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                             bool requires_manifest);
std::string get_mod_display_name(size_t mod_index);
std::filesystem::path get_mod_path(size_t mod_index);
std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index);
int is_dependency_met(size_t mod_index, const std::string& dependency_id);
void set_latest_game_mode(const std::string& game_mode);
void enable_mod(const std::string& mod_id, bool enabled);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool is_mod_deprecated(const std::string& mod_id, const Version& version);
ModDeprecationReason get_mod_deprecation_reason(const std::string& mod_id);
Version get_mod_deprecation_version(const std::string& mod_id);
config::ConfigSchema get_mod_config_schema(const std::string& mod_id);
// Shared ownership: the configuration stays alive for the caller after a rescan.
std::shared_ptr<config::Config> get_mod_config(const std::string& mod_id);
std::vector<char> get_mod_thumbnail(const std::string& mod_id);
void set_mod_config_value(size_t mod_index, const std::string& option_id, const config::ConfigValue& value);
void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                const config::ConfigValue& value);
config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id);
config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id);
std::string get_latest_game_mode();
std::string get_mod_id_from_filename(const std::string& file_name);
std::filesystem::path get_mod_path_by_id(const std::string& mod_id);
int get_mod_order_index_by_id(const std::string& mod_id);
size_t get_mod_order_index(size_t mod_index);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id);
size_t num_custom_gamemodes(const std::string& mod_game_id, bool include_disabled);
Version get_mod_version(size_t mod_index);
std::string get_mod_id(size_t mod_index);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index);

} // namespace tavrin::mods
