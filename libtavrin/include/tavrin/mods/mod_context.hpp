#pragma once
// STAND-IN MOD CONTEXT. The mod system (scanning, manifests, load order, loading and
// linking of mod code) is not part of the runtime yet. Until it is, this class offers
// the operations the runtime and the UI reach through the locked wrappers of
// tavrin/mod_access.hpp, each with an empty result: no mods open, none load, nothing
// is enabled. A scripted mode lets tests make the scan report open errors and the load
// report load errors. The whole file, and src/mods_stand_in, go away when the mod
// system lands; the wrappers keep their signatures.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavrin/config.hpp"
#include "tavrin/mods/manifest.hpp"
#include "tavrin/version.hpp"

namespace tavrin {
struct GameEntry;
}

namespace tavrin::mods {

// Result of loading one mod for a game.
enum class ModLoadError : int32_t {
    Good = 0,
    InvalidGame = 1,
    NeedsNewerVersion = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    CodeLoadFailed = 5,
    RomPatchConflict = 6,
    InvalidRomPatch = 7,
};

std::string error_message(ModLoadError error);

struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

// The UI-facing copy of a mod's manifest data.
struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

class ModContext;
class ModHandle; // an opened mod (the mod system's own record)

using ModContentTypeId = size_t;

struct ModContentType {
    using callback_t = void(ModContext& context, const ModHandle& mod);
    std::string content_filename;
    bool allow_runtime_toggle = false;
    callback_t* on_enabled = nullptr;
    callback_t* on_disabled = nullptr;
    callback_t* on_reordered = nullptr;
};

// 0 none, 1 already integrated into the game, 2 this version causes issues, 3 the mod
// causes issues.
using ModDeprecationReason = int32_t;

// Every operation expects the caller to hold the mod-context mutex (the wrappers do).
class ModContext {
public:
    ModContext();
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    size_t add_mod_game_id(const std::string& mod_game_id);
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);
    std::vector<ModOpenErrorDetails> open_mods_in_folder(const std::filesystem::path& folder);
    void apply_mods_json();
    std::vector<ModLoadErrorDetails> load_mods(const GameEntry& game, const std::string& game_mode_id,
                                               uint8_t* rdram, uint32_t load_address, uint32_t& used_size);

    void add_mod_from_memory(const std::string& mod_id, std::span<const uint8_t> bytes);
    void add_mod_deprecation(const std::string& mod_id, ModDeprecationReason reason, const Version& version);
    void forget_opened_mods();
    ModContentTypeId add_content_type(const ModContentType& type);
    bool add_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                            bool requires_manifest);

    std::string get_mod_display_name(size_t mod_index) const;
    std::filesystem::path get_mod_path(size_t mod_index) const;
    std::pair<std::string, std::string> get_import_names(size_t mod_index, size_t import_index) const;
    int is_dependency_met(size_t mod_index, const std::string& dependency_id) const;
    void set_mod_enabled(const std::string& mod_id, bool enabled, bool trigger_save);
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_enabled_by_dependency(const std::string& mod_id) const;
    bool is_mod_deprecated(const std::string& mod_id, const Version& version) const;
    ModDeprecationReason get_mod_deprecation_reason(const std::string& mod_id) const;
    Version get_mod_deprecation_version(const std::string& mod_id) const;
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    // Shared, so that a caller keeps a configuration alive past a rescan.
    std::shared_ptr<config::Config> get_mod_config(const std::string& mod_id) const;
    const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) const;
    void set_mod_config_value(size_t mod_index, const std::string& option_id,
                              const config::ConfigValue& value);
    void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                    const config::ConfigValue& value);
    config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id) const;
    config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id,
                                                   const std::string& option_id) const;
    void set_latest_game_mode(const std::string& game_mode);
    std::string get_latest_game_mode() const;
    std::string find_mod_id_by_file_name(const std::string& file_name) const;
    std::filesystem::path get_mod_path_by_id(const std::string& mod_id) const;
    int get_mod_order_position_by_id(const std::string& mod_id) const;
    size_t get_mod_order_position(size_t mod_index) const;
    std::optional<ModDetails> find_mod_details(const std::string& mod_id) const;
    std::vector<ModDetails> list_mod_details(const std::string& mod_game_id) const;
    size_t count_game_mode_mods(const std::string& mod_game_id, bool include_disabled) const;
    Version get_mod_version(size_t mod_index) const;
    std::string get_mod_id(size_t mod_index) const;
    void move_mod_in_order(const std::string& mod_game_id, const std::string& mod_id, size_t index);

    // ---- Scripted mode (tests) ----
    struct Script {
        // Returned by every open_mods_in_folder call.
        std::vector<ModOpenErrorDetails> open_errors;
        // Returned by the next load_mods calls, one entry per call (then empty lists).
        std::vector<std::vector<ModLoadErrorDetails>> load_results;
        // used_size reported by a load that succeeds.
        uint32_t used_size = 0;
        // Mods that find_mod_details knows (id and display name only).
        std::vector<ModDetails> known_mods;
        // Schema, configuration and thumbnail handed out for every id.
        config::ConfigSchema schema;
        std::shared_ptr<config::Config> config;
        std::vector<char> thumbnail;
    };
    void set_script(Script script);
    void clear_script();

    // What the context was asked (tests).
    struct Calls {
        std::vector<std::string> mod_game_ids;
        std::filesystem::path mods_config_path;
        std::filesystem::path mod_config_directory;
        std::vector<std::filesystem::path> opened_folders;
        size_t apply_mods_json = 0;
        size_t load_mods = 0;
        uint32_t last_load_address = 0;
        std::string last_game_mode;
        std::vector<ModContentType> content_types;
        std::vector<std::string> container_types;
        std::vector<std::pair<std::string, bool>> enabled;
    };
    const Calls& calls() const { return calls_; }
    void clear_calls() { calls_ = Calls{}; }

private:
    Script script_;
    Calls calls_;
    std::string latest_game_mode_;
    config::ConfigSchema empty_schema_;
    std::vector<char> empty_thumbnail_;
};

// Register the functions the mod system exports to mods by name, and the hook
// return-value functions (called once by the runtime's start; the stand-in has none).
void register_mod_api_exports();
void register_hook_return_exports();

} // namespace tavrin::mods
