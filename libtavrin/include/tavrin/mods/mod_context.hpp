#pragma once
// The mod context: the registries of what a mod may contain and which files are mods, the
// opened mods with their load order and enabled state, queries on them, their settings,
// and the state of the mods loaded into a running game.
//
// One context serves the program (tavrin/mod_access.hpp creates it and guards it with the
// global mods lock); tests make their own. Every operation expects its caller to hold the
// global mods lock. Inside, `mod_list_mutex` guards the opened mods, the order and the
// enabled sets against the save thread, and `mod_config_mutex` guards option values.
// Lock order: global mods lock, `mod_list_mutex`, `mod_config_mutex`.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "VXATavrin/context.hpp"
#include "VXATavrin/live_generator.hpp"
#include "tavrin/config.hpp"
#include "tavrin/mods/code_handle.hpp"
#include "tavrin/mods/load_errors.hpp"
#include "tavrin/mods/manifest.hpp"
#include "tavrin/mods/native_library.hpp"
#include "tavrin/mods/save_thread.hpp"
#include "tavrin/translated.h"
#include "tavrin/version.hpp"

namespace tavrin {
struct GameEntry;
}

namespace tavrin::mods {

struct ModOpenErrorDetails {
    std::filesystem::path mod_path; // for a mod held in memory, its id
    ModOpenError error = ModOpenError::Good;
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
class ModHandle;

using ModContentTypeId = size_t;

struct ModContentType {
    using callback_t = void(ModContext& context, const ModHandle& mod);
    using reorder_callback_t = void(ModContext& context);
    std::string content_filename; // its presence at a mod's root marks the content
    bool allow_runtime_toggle = false;
    callback_t* on_enabled = nullptr;
    callback_t* on_disabled = nullptr;
    reorder_callback_t* on_reordered = nullptr;
};

struct ModContainerType {
    std::vector<ModContentTypeId> supported_content_types; // empty: every content type
    bool requires_manifest = false;
};

// 0 none, 1 already integrated into the game, 2 this version causes issues, 3 the mod
// causes issues.
using ModDeprecationReason = int32_t;

struct ModDeprecation {
    ModDeprecationReason reason = 0;
    Version version{-1, -1, -1, {}}; // the newest affected version; -1.-1.-1: every version
};

// One opened mod.
class ModHandle {
public:
    ModHandle(const ModContext& context, ModManifest manifest, std::shared_ptr<config::Config> config,
              std::vector<size_t> game_indices, std::vector<ModContentTypeId> content_types,
              std::vector<char> thumbnail);
    ModHandle(ModHandle&&) noexcept = default;
    ModHandle& operator=(ModHandle&&) noexcept = default;
    ModHandle(const ModHandle&) = delete;
    ModHandle& operator=(const ModHandle&) = delete;

    ModManifest manifest;
    // Shared: the save thread and the UI may hold it across a rescan.
    std::shared_ptr<config::Config> config;
    // The mod's native code (null until its code is loaded) and its symbols, read from
    // "mod_syms.bin" when it is placed.
    std::unique_ptr<ModCodeHandle> code_handle;
    std::unique_ptr<VXATavrin::Context> code_context;
    std::vector<uint32_t> section_load_addresses;
    std::vector<ModContentTypeId> content_types; // detection order
    std::vector<char> thumbnail;
    std::unordered_map<std::string, size_t> exports_by_name;
    std::unordered_map<std::string, tavrin_func_t*> native_exports_by_name;
    std::unordered_map<std::string, size_t> events_by_name;
    // Every library opened for the mod, also those that failed to open; closed with it.
    std::vector<std::unique_ptr<DynamicLibrary>> native_library_handles;
    std::vector<size_t> game_indices;
    // False when one of its content types may not be toggled while a game runs.
    bool runtime_toggleable = true;
    // The function lookup entries made for its code (console address, host function).
    std::vector<std::pair<uint32_t, tavrin_func_t*>> lookup_entries;

    // Removes its entries from the function lookup (those still holding its functions):
    // before its code goes, so that no call through a stale address reaches freed code.
    void forget_lookup_entries();

    // Opens "<name>.so" from the folder that holds the mod and adds its listed exports to
    // `native_exports_by_name` (shared by all the mod's libraries: a name twice is a
    // duplicate). The first failure stops; exports added before it stay.
    CodeModLoadError load_native_library(const NativeLibraryManifest& library, std::string& detail);
    // Event name to its position in the mod's declaration order (a repeated name keeps its
    // first position).
    void populate_events(const std::vector<std::string>& event_names);
    // The mod's own export of that name (through its code handle), else an export of its
    // native libraries; false with `function` untouched when neither has it.
    bool get_export_function(const std::string& name, tavrin_func_t*& function) const;
    // The code handle's base event index plus the event's position; false when the mod
    // declares no such event.
    bool get_global_event_index(const std::string& name, size_t& index) const;
};

// A hooked place of the game: one hook slot per distinct target of a load.
struct HookTarget {
    uint32_t section_vrom = 0;
    uint32_t function_vram = 0;
    bool at_return = false;

    auto operator<=>(const HookTarget&) const = default;
};

// A game function whose entry a mod's replacement patched: its first bytes from before.
struct ReplacedFunction {
    std::array<uint8_t, 16> original_code{};
    std::string mod_id; // the replacing mod
};

// A host function whose entry retranslation patched: its first bytes from before.
struct PatchedEntry {
    tavrin_func_t* function = nullptr;
    std::array<uint8_t, 16> original_code{};
};

// A hooked place with its hook slot, as loading hands it to retranslation.
struct PendingHook {
    HookTarget target;
    size_t slot = 0;
};

// Host function -> (patch section index, function index) of the runtime's base patch code.
using BasePatchedFunctions = std::unordered_map<tavrin_func_t*, std::pair<size_t, size_t>>;

// Bound to the imports of an optional dependency that is not loaded. `value` holds the mod
// index in its low 32 bits and the import index in its high 32 bits. Reports the mod, the
// function and the dependency through the message path and ends the program with status 1.
[[noreturn]] void unmet_dependency_handler(uint8_t* rdram, tavrin_context* ctx, uint64_t value);

class ModContext {
public:
    static constexpr size_t no_game = static_cast<size_t>(-1);
    static constexpr size_t not_in_order = static_cast<size_t>(-1);

    // Registers the code ("mod_syms.bin", id 0) and game image patch ("patch.bps", id 1)
    // content types and the ".vtm" container, then starts the save thread.
    explicit ModContext(std::chrono::microseconds save_batch_wait = ModSaveThread::default_batch_wait);
    // Writes the settings changes collected so far, then ends the save thread.
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // ---- Registries ----
    ModContentTypeId add_content_type(const ModContentType& type);
    // Refuses an id not below the number of content types, an extension with a full stop,
    // and an extension already registered.
    bool add_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                            bool requires_manifest);
    // A new id gets the number of ids before it; a known id keeps its index.
    size_t add_mod_game_id(const std::string& mod_game_id);
    // The bytes must outlive the context; a known id keeps its first bytes.
    void add_mod_from_memory(const std::string& mod_id, std::span<const uint8_t> bytes);
    void add_mod_deprecation(const std::string& mod_id, ModDeprecationReason reason, const Version& version);
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);

    size_t content_type_count() const { return content_types.size(); }
    const ModContentType& get_content_type(ModContentTypeId id) const { return content_types.at(id); }
    std::optional<ModContainerType> find_container_type(const std::string& key) const;
    ModContentTypeId code_content_type() const { return code_content_type_id; }
    ModContentTypeId rom_patch_content_type() const { return rom_patch_content_type_id; }

    // ---- Scanning (refused while mods are loaded for a game) ----
    // Writes the pending settings batch first, so that no change is lost, then destroys
    // every opened mod.
    void forget_opened_mods();
    // Opens the folder's direct entries, then the mods held in memory. Broken mods are
    // reported and left out.
    std::vector<ModOpenErrorDetails> open_mods_in_folder(const std::filesystem::path& folder);
    ModOpenError open_mod_file(const std::filesystem::path& path, std::string& error_param,
                               const std::vector<ModContentTypeId>& supported_content_types,
                               bool requires_manifest);
    ModOpenError open_mod_bytes(std::span<const uint8_t> bytes, std::string& error_param,
                                const std::vector<ModContentTypeId>& supported_content_types,
                                bool requires_manifest);
    ModOpenError read_manifest_and_add_mod(ModManifest manifest, std::string& error_param,
                                           const std::vector<ModContentTypeId>& supported_content_types,
                                           bool requires_manifest);
    // Takes the saved values only from a file written for this mod id.
    void parse_mod_config_storage(const std::string& mod_id, config::Config& config);
    void rebuild_mod_order_lookup();

    // ---- Enabled set and order ----
    // Restores the order and the enabled set from "mods.json" (never rewrites it).
    void apply_mods_json();
    void set_mod_enabled(const std::string& mod_id, bool enabled, bool trigger_save);
    void move_mod_in_order(const std::string& mod_game_id, const std::string& mod_id, size_t index);
    void set_latest_game_mode(const std::string& game_mode);
    std::string get_latest_game_mode() const;
    ModLoadError activate_mod_content(ModHandle& mod, std::string& error_param);

    // ---- Loading ----
    // Loads the enabled mods of the game (and game mode): selects and activates them,
    // applies a game image patch, checks dependencies, places every code mod's sections
    // from `load_address` on (`used_size`: the guest memory they take), makes their code
    // handles and links them. Every step runs over all mods; the first step with errors
    // undoes the load and returns them (one per failing mod). Empty: success.
    std::vector<ModLoadErrorDetails> load_mods(const GameEntry& game, const std::string& game_mode_id,
                                               uint8_t* rdram, uint32_t load_address, uint32_t& used_size);
    // The dependency check of one selected mod (`errors` cleared first).
    void check_mod_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors);
    // True after a load that replaced the stored game image with a patched one (the game
    // start copies the boot segment again from it).
    bool rom_patch_applied() const { return rom_patched; }
    // Undoes a load: no mods are loaded afterwards. Retranslated hooked functions get their
    // entry bytes back (their hook slots are gone).
    void unload_mods();
    // Translates the hooked game functions that no mod replaces again with their hook calls
    // and patches their entries (first the game image's functions, then the base patch
    // code's). Empty on success; a failure leaves no function patched by it.
    std::vector<ModLoadErrorDetails> retranslate_hooked_functions(
        const std::vector<PendingHook>& pending, const std::unordered_map<uint32_t, uint16_t>& section_map,
        const BasePatchedFunctions& base_patched, std::span<const uint8_t> hook_image);
    const LiveTavrinilerCodeHandle* get_hooked_game_code() const { return hooked_game_code.get(); }
    const LiveTavrinilerCodeHandle* get_hooked_patch_code() const { return hooked_patch_code.get(); }
    size_t get_active_game_index() const { return active_game_index; }

    // ---- Steps of loading a mod's code ----
    // Marks an opened mod as selected by the load in progress (its id then resolves as a
    // loaded dependency).
    void select_mod_for_load(size_t mod_index);
    // Reads the mod's symbols and code blob, places its sections in guest memory from
    // `load_address` and records its exports, events and hook targets; `out_size` is the
    // guest memory the mod takes (gaps included).
    CodeModLoadError load_mod_symbols(uint8_t* rdram,
                                      const std::unordered_map<uint32_t, uint16_t>& section_map,
                                      ModHandle& mod, uint32_t load_address, bool hooks_available,
                                      uint32_t& out_size);
    // Makes the mod's native code (its offline library or live translation), loads its
    // native libraries and registers its functions at their placed addresses.
    CodeModLoadError create_mod_code_handle(ModHandle& mod, uint32_t base_event_index, std::string& detail);
    // Binds the mod's references, imports, callbacks, hooks and section addresses, then
    // patches the game functions it replaces.
    CodeModLoadError link_mod_code(ModHandle& mod, size_t mod_index, const BasePatchedFunctions& base_patched,
                                   std::string& detail);
    ModHandle& mod_at(size_t mod_index) { return opened_mods.at(mod_index); }
    size_t get_num_events() const { return num_events; }
    void set_num_events(size_t count) { num_events = count; }
    const std::map<HookTarget, size_t>& get_hook_slot_indices() const { return hook_slot_indices; }
    const std::vector<bool>& get_replaced_hook_slots() const { return replaced_hook_slots; }
    const std::unordered_map<tavrin_func_t*, ReplacedFunction>& get_replaced_functions() const {
        return replaced_functions;
    }

    // ---- Queries ----
    size_t mod_count() const { return opened_mods.size(); }
    const ModHandle& get_mod(size_t mod_index) const { return opened_mods.at(mod_index); }
    std::vector<std::string> ordered_mod_ids() const;
    std::string get_mod_display_name(size_t mod_index) const;
    std::filesystem::path get_mod_path(size_t mod_index) const;
    std::string get_mod_id(size_t mod_index) const;
    Version get_mod_version(size_t mod_index) const;
    // (dependency id, function name) of one import of the mod's symbols; empty strings for
    // an index it does not have.
    std::pair<std::string, std::string> get_import_names(size_t mod_index, size_t import_index) const;
    // 0 met, 1 not declared, 2 not loaded, 3 the loaded version is older.
    int is_dependency_met(size_t mod_index, const std::string& dependency_id) const;
    size_t get_mod_order_position(size_t mod_index) const;
    std::string find_mod_id_by_file_name(const std::string& file_name) const;
    std::filesystem::path get_mod_path_by_id(const std::string& mod_id) const;
    int get_mod_order_position_by_id(const std::string& mod_id) const;
    std::optional<ModDetails> find_mod_details(const std::string& mod_id) const;
    std::vector<ModDetails> list_mod_details(const std::string& mod_game_id) const;
    size_t count_game_mode_mods(const std::string& mod_game_id, bool include_disabled) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_enabled_by_dependency(const std::string& mod_id) const;
    bool is_mod_deprecated(const std::string& mod_id, const Version& version) const;
    ModDeprecationReason get_mod_deprecation_reason(const std::string& mod_id) const;
    Version get_mod_deprecation_version(const std::string& mod_id) const;
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    std::shared_ptr<config::Config> get_mod_config(const std::string& mod_id) const;
    const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) const;

    // ---- Option values (under `mod_config_mutex`); setters request a save ----
    void set_mod_config_value(size_t mod_index, const std::string& option_id,
                              const config::ConfigValue& value);
    void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                    const config::ConfigValue& value);
    config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id) const;
    config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id,
                                                   const std::string& option_id) const;

    // ---- Saving ----
    // Writes the batch being collected and returns once it is on disk.
    void flush_saves();
    // Writes the batch being collected and ends the save thread; later changes stay in
    // memory. The program calls it once at the end of its run.
    void stop_save_thread();

    // The code content type's on-enabled callback: queues a loaded mod for code loading.
    static void on_code_content_enabled(ModContext& context, const ModHandle& mod);

private:
    void add_mod_handle(ModManifest manifest, std::shared_ptr<config::Config> config,
                        std::vector<size_t> game_indices, std::vector<ModContentTypeId> content_types,
                        std::vector<char> thumbnail);
    const ModHandle* find_mod(const std::string& mod_id) const;
    size_t game_index_of(const std::string& mod_game_id) const;
    // Gives the functions patched by retranslation their bytes back and frees that code.
    void discard_hooked_code();
    bool is_deprecated_locked(const std::string& mod_id, const Version& version) const;
    void collect_required_dependencies(const std::string& mod_id, std::unordered_set<std::string>& into,
                                       bool run_callbacks);
    void run_content_callbacks(const ModHandle& mod, bool enabled);
    ModDetails details_of(const ModHandle& mod) const;
    void write_mod_configs(const std::set<std::string>& mod_ids);
    void write_mod_list();
    void push_save(ModConfigQueueItem item);

    std::vector<ModContentType> content_types;
    std::unordered_map<std::string, ModContainerType> container_types;
    std::unordered_map<std::string, size_t> mod_game_ids;
    std::unordered_map<std::string, std::span<const uint8_t>> memory_mods;

    std::vector<ModHandle> opened_mods;
    std::unordered_map<std::string, size_t> mod_indices_by_id;
    std::unordered_map<std::string, size_t> mod_indices_by_filename;
    std::vector<size_t> mod_order;
    std::vector<size_t> mod_order_lookup;
    mutable std::mutex mod_list_mutex;
    std::unordered_set<std::string> opened_mod_ids;
    std::unordered_set<std::string> enabled_mods;
    std::unordered_set<std::string> auto_enabled_mods;
    std::unordered_map<std::string, ModDeprecation> mod_deprecations;
    std::unordered_map<std::string, size_t> loaded_mods;

    std::filesystem::path mods_config_path;
    std::filesystem::path mod_config_directory;
    mutable std::mutex mod_config_mutex;

    std::vector<size_t> code_mods;
    std::map<HookTarget, size_t> hook_slot_indices;
    std::vector<bool> replaced_hook_slots;
    std::vector<std::unique_ptr<VXATavrin::HandlerStub>> import_stubs;
    std::unordered_map<tavrin_func_t*, ReplacedFunction> replaced_functions;
    bool rom_patched = false;
    std::unique_ptr<LiveTavrinilerCodeHandle> hooked_game_code;
    std::unique_ptr<LiveTavrinilerCodeHandle> hooked_patch_code;
    std::vector<PatchedEntry> hooked_game_entries;
    std::vector<PatchedEntry> hooked_patch_entries;
    config::ConfigSchema empty_config_schema;
    std::vector<char> empty_thumbnail;
    size_t num_events = 0;
    ModContentTypeId code_content_type_id = 0;
    ModContentTypeId rom_patch_content_type_id = 0;
    size_t active_game_index = no_game;
    std::string latest_game_mode;

    // Last, so that it starts after everything it reads exists and ends first.
    std::unique_ptr<ModSaveThread> save_thread;
};

// Registers the functions the mod system exports to mods by name (tavrin/mods/mod_api.hpp),
// and the hook return getters (tavrin/mods/mod_events.hpp); the runtime's start calls both.
void register_mod_api_exports();
void register_hook_return_exports();

} // namespace tavrin::mods
