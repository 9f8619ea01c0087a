// The mod context's enabled set, load order, loading for a game, queries and option values.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "tavrin/game_registry.hpp"
#include "tavrin/mods/function_patch.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/mods/mod_list_file.hpp"
#include "tavrin/mods/mod_order.hpp"
#include "tavrin/overlays.hpp"

namespace fs = std::filesystem;

namespace tavrin::mods {

// Keeps the enabled set, load order and option values of the opened mods, and answers queries
// about them. Lookups by id go through an index map into opened_mods. enabled_mods holds the mods
// that were asked for and auto_enabled_mods the ones those require; the second is derived from the
// first and has to follow it. mod_order and its inverse lookup change together under
// mod_list_mutex, while option values have a mutex of their own. Changes queue a save item instead
// of writing a file here. A running game narrows what may be toggled, until unload_mods ends that
// state.
const ModHandle* ModContext::find_mod(const std::string& mod_id) const {
    const auto it = mod_indices_by_id.find(mod_id);
    return it == mod_indices_by_id.end() ? nullptr : &opened_mods[it->second];
}

// An unknown id gives no_game. Callers also use no_game when no game id was passed, so they test
// the id string itself to tell "no filter" from "unknown game".
size_t ModContext::game_index_of(const std::string& mod_game_id) const {
    const auto it = mod_game_ids.find(mod_game_id);
    return it == mod_game_ids.end() ? no_game : it->second;
}

// ---- Enabled set and order ----

void ModContext::apply_mods_json() {
    fs::path path;
    std::string game_mode;
    {
        // The path and mode are copied out under the lock so that the file can be read without
        // holding it.
        std::lock_guard lock(mod_list_mutex);
        path = mods_config_path;
        game_mode = latest_game_mode;
    }
    std::unordered_set<std::string> saved_enabled;
    std::vector<std::string> saved_order;
    // With an empty path both saved collections stay empty: the mods keep their scan order and
    // only enabled_by_default decides which ones are on.
    if (!path.empty()) load_mods_config_file(path, game_mode, saved_enabled, saved_order);

    std::vector<bool> listed;
    {
        std::lock_guard lock(mod_list_mutex);
        latest_game_mode = game_mode;
        std::vector<std::string> ids;
        ids.reserve(opened_mods.size());
        for (const ModHandle& mod : opened_mods)
            ids.push_back(mod.manifest.mod_id);
        mod_order = order_after_scan(ids, saved_order);
        // The lookup is the inverse of mod_order, so it is rebuilt before the lock is released.
        rebuild_mod_order_lookup();
        // The saved order also tells which mods the file already knew. A mod that is in it but not
        // in saved_enabled was left disabled, which is different from a mod the file has no entry
        // for.
        const std::unordered_set<std::string> saved_ids(saved_order.begin(), saved_order.end());
        listed.reserve(ids.size());
        for (const std::string& id : ids)
            listed.push_back(saved_ids.contains(id));
    }
    // set_mod_enabled takes mod_list_mutex itself, so this loop runs after the block above has
    // released it.
    for (size_t i = 0; i < listed.size(); ++i) {
        const ModManifest& manifest = opened_mods[i].manifest;
        // If the file lists A and B but enables only A, then B stays off even when it is
        // enabled_by_default, while an unlisted C follows its own default. The last argument is
        // false because state that was just read needs no save.
        if (saved_enabled.contains(manifest.mod_id) || (!listed[i] && manifest.enabled_by_default))
            set_mod_enabled(manifest.mod_id, true, false);
    }
}

// Takes no lock itself, so set_mod_enabled can call it while holding mod_list_mutex.
bool ModContext::is_deprecated_locked(const std::string& mod_id, const Version& version) const {
    const auto it = mod_deprecations.find(mod_id);
    return it != mod_deprecations.end() && deprecation_covers(it->second.reason, it->second.version, version);
}

void ModContext::run_content_callbacks(const ModHandle& mod, bool enabled) {
    for (ModContentTypeId id : mod.content_types) {
        // Either callback may be null, which means the content type does nothing on that change.
        ModContentType::callback_t* callback =
            enabled ? content_types[id].on_enabled : content_types[id].on_disabled;
        if (callback) callback(*this, mod);
    }
}

// The set passed as into is both the result and the record of visited ids: an id already in it is
// neither followed nor reported again. Passing auto_enabled_mods therefore adds only what is new,
// while passing an empty set computes the whole requirement from scratch.
void ModContext::collect_required_dependencies(const std::string& mod_id,
                                               std::unordered_set<std::string>& into, bool run_callbacks) {
    add_required_dependencies(
        mod_id,
        [this](const std::string& id) -> const std::vector<Dependency>* {
            const ModHandle* mod = find_mod(id);
            // A dependency that is not opened still enters the set, but it has no dependencies to
            // follow and gets no callback.
            return mod ? &mod->manifest.dependencies : nullptr;
        },
        [this](const Dependency& dependency) {
            // An excluded dependency is not followed either, so mods that only it requires stay
            // out as well.
            return is_deprecated_locked(dependency.mod_id, dependency.version);
        },
        into,
        [&](const std::string& id) {
            if (!run_callbacks) return;
            if (const ModHandle* mod = find_mod(id)) run_content_callbacks(*mod, true);
        });
}

// Changes what was asked for and then brings the derived set in line. An unknown id, a deprecated
// mod or a toggle that the running game does not permit returns early, with no change and no save.
void ModContext::set_mod_enabled(const std::string& mod_id, bool enabled, bool trigger_save) {
    std::lock_guard lock(mod_list_mutex);
    const auto found = mod_indices_by_id.find(mod_id);
    if (found == mod_indices_by_id.end()) return;
    const ModHandle& mod = opened_mods[found->second];
    const bool game_running = active_game_index != no_game;
    if (game_running) {
        const auto& games = mod.game_indices;
        // During a game, a mod can change only if it is toggleable at run time and belongs to the
        // active game.
        if (!mod.runtime_toggleable ||
            std::find(games.begin(), games.end(), active_game_index) == games.end())
            return;
    }
    if (is_deprecated_locked(mod_id, mod.manifest.version)) return;

    if (enabled) {
        // Enabling a mod that is already in the set runs no callbacks and walks no dependencies; a
        // requested save is still queued below.
        if (enabled_mods.insert(mod_id).second) {
            if (game_running) run_content_callbacks(mod, true);
            collect_required_dependencies(mod_id, auto_enabled_mods, game_running);
        }
    } else if (enabled_mods.erase(mod_id) != 0) {
        if (game_running) run_content_callbacks(mod, false);
        // Dependencies can be shared, so the required set is rebuilt from the mods that remain
        // enabled. If A and B both need C, disabling A keeps C through B, and disabling B
        // afterwards drops it.
        std::unordered_set<std::string> still_required;
        for (const std::string& id : enabled_mods)
            collect_required_dependencies(id, still_required, false);
        if (game_running) {
            // This compares the old set with the new one, so it has to run before
            // auto_enabled_mods is replaced.
            for (const std::string& id : auto_enabled_mods) {
                if (still_required.contains(id)) continue;
                if (const ModHandle* dropped = find_mod(id)) run_content_callbacks(*dropped, false);
            }
        }
        auto_enabled_mods = std::move(still_required);
    }
    if (trigger_save) push_save(ModConfigQueueSave{});
}

// Moves a mod to a position counted among the mods of one game, or among all mods when the game id
// is empty. An unknown mod id changes nothing.
void ModContext::move_mod_in_order(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    std::lock_guard lock(mod_list_mutex);
    const auto found = mod_indices_by_id.find(mod_id);
    if (found == mod_indices_by_id.end()) return;
    const size_t game = mod_game_id.empty() ? no_game : game_index_of(mod_game_id);
    // Mods of other games are skipped in the count but keep their places. With X and Z in the game
    // and Y outside it, moving X to index 1 in X, Y, Z gives Y, Z, X. For an unknown game id
    // nothing counts, so the mod goes to the end.
    const auto counts = [&](size_t mod_index) {
        if (mod_game_id.empty()) return true;
        const auto& games = opened_mods[mod_index].game_indices;
        return game != no_game && std::find(games.begin(), games.end(), game) != games.end();
    };
    move_in_order(mod_order, found->second, index, counts);
    // Rebuilt before the callbacks run, so that on_reordered finds positions matching the new
    // order.
    rebuild_mod_order_lookup();
    for (ModContentTypeId id : opened_mods[found->second].content_types) {
        if (content_types[id].on_reordered) content_types[id].on_reordered(*this);
    }
    push_save(ModConfigQueueSave{});
}

void ModContext::set_latest_game_mode(const std::string& game_mode) {
    std::lock_guard lock(mod_list_mutex);
    latest_game_mode = game_mode;
    // The item carries no mode; it makes the save thread write the mod list, whose file also holds
    // the latest mode.
    push_save(ModConfigSetLatestGamemode{});
}

std::string ModContext::get_latest_game_mode() const {
    std::lock_guard lock(mod_list_mutex);
    return latest_game_mode;
}

// Runs the enable callbacks for a mod's content once the project version is found to be new
// enough. error_param is written only on refusal, with the version the mod asks for.
ModLoadError ModContext::activate_mod_content(ModHandle& mod, std::string& error_param) {
    // Cleared before the version check, so a refused mod keeps no addresses from an earlier load
    // either.
    mod.section_load_addresses.clear();
    if (is_older_version(get_project_version(), mod.manifest.minimum_tavrin_version)) {
        error_param = mod.manifest.minimum_tavrin_version.to_string();
        return ModLoadError::NeedsNewerVersion;
    }
    run_content_callbacks(mod, true);
    return ModLoadError::Good;
}

// Takes the loaded mods out of the running game. The patched function entries are restored first,
// because the saved bytes live in replaced_functions, which is cleared right after. The opened
// mods and the enabled sets stay as they are.
void ModContext::unload_mods() {
    for (const auto& [function, replaced] : replaced_functions) {
        // The buffer has a fixed size, so original_code must not hold more than saved_entry_size
        // bytes.
        uint8_t saved[saved_entry_size];
        std::copy(replaced.original_code.begin(), replaced.original_code.end(), saved);
        restore_function_entry(reinterpret_cast<void*>(function), saved);
    }
    replaced_functions.clear();
    // No mod is loaded any more: its functions leave the lookup (its code may be freed by a
    // later load or rescan).
    for (ModHandle& mod : opened_mods)
        mod.forget_lookup_entries();
    // The retranslated functions call hook slots that end here.
    discard_hooked_code();
    hook_slot_indices.clear();
    replaced_hook_slots.clear();
    import_stubs.clear();
    reset_events();
    reset_hooks();
    loaded_mods.clear();
    // Drops the events that mods added and leaves the base ones.
    num_events = tavrin::num_base_events();
    // From here on set_mod_enabled sees no running game: the run-time toggle limits no longer
    // apply and it runs no content callbacks.
    active_game_index = no_game;
}

// ---- Queries ----

std::vector<std::string> ModContext::ordered_mod_ids() const {
    std::vector<std::string> ids;
    for (size_t index : mod_order)
        ids.push_back(opened_mods[index].manifest.mod_id);
    return ids;
}

// An index past the opened mods (a caller holding an index across a rescan) gives the
// empty answer.
std::string ModContext::get_mod_display_name(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.display_name : std::string();
}
fs::path ModContext::get_mod_path(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.mod_root_path : fs::path();
}
std::string ModContext::get_mod_id(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.mod_id : std::string();
}
Version ModContext::get_mod_version(size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.version : Version{};
}
std::pair<std::string, std::string> ModContext::get_import_names(size_t mod_index,
                                                                 size_t import_index) const {
    // A mod without a code context has no imports to name, so it gives the same empty pair as a
    // bad index.
    if (mod_index >= opened_mods.size() || !opened_mods[mod_index].code_context) return {};
    const VXATavrin::Context& symbols = *opened_mods[mod_index].code_context;
    if (import_index >= symbols.imports.size()) return {};
    const VXATavrin::ImportSymbol& import = symbols.imports[import_index];
    // An out-of-range dependency index leaves only the dependency name empty; the import name is
    // still returned.
    const std::string dependency = import.dependency_index < symbols.dependencies.size()
                                       ? symbols.dependencies[import.dependency_index]
                                       : "";
    return {dependency, import.name};
}

int ModContext::is_dependency_met(size_t mod_index, const std::string& dependency_id) const {
    if (mod_index >= opened_mods.size()) return 1;
    const ModManifest& manifest = opened_mods[mod_index].manifest;
    const auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) return 1;
    const auto loaded = loaded_mods.find(dependency_id);
    if (loaded == loaded_mods.end()) return 2;
    const Version& required = manifest.dependencies[declared->second].version;
    if (is_older_version(opened_mods[loaded->second].manifest.version, required)) return 3;
    return 0;
}

size_t ModContext::get_mod_order_position(size_t mod_index) const {
    return mod_index < mod_order_lookup.size() ? mod_order_lookup[mod_index] : not_in_order;
}

std::string ModContext::find_mod_id_by_file_name(const std::string& file_name) const {
    const auto it = mod_indices_by_filename.find(file_name);
    return it == mod_indices_by_filename.end() ? std::string() : opened_mods[it->second].manifest.mod_id;
}

fs::path ModContext::get_mod_path_by_id(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->manifest.mod_root_path : fs::path();
}

int ModContext::get_mod_order_position_by_id(const std::string& mod_id) const {
    const auto it = mod_indices_by_id.find(mod_id);
    // -1 covers an unknown id, an index the lookup does not reach and a mod without a position.
    if (it == mod_indices_by_id.end() || it->second >= mod_order_lookup.size()) return -1;
    const size_t position = mod_order_lookup[it->second];
    return position == not_in_order ? -1 : static_cast<int>(position);
}

ModDetails ModContext::details_of(const ModHandle& mod) const {
    const ModManifest& m = mod.manifest;
    // The values are matched to the fields of ModDetails by position, so this list has to follow
    // the order in which they are declared.
    return ModDetails{
        m.mod_id,  m.display_name, m.description,          m.short_description,  m.version,
        m.authors, m.dependencies, mod.runtime_toggleable, m.enabled_by_default, m.custom_gamemode};
}

std::optional<ModDetails> ModContext::find_mod_details(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    if (!mod) return std::nullopt;
    return details_of(*mod);
}

std::vector<ModDetails> ModContext::list_mod_details(const std::string& mod_game_id) const {
    std::vector<ModDetails> result;
    const size_t game = mod_game_id.empty() ? no_game : game_index_of(mod_game_id);
    // An unknown game gives an empty list, whereas an empty game id lists every mod in load order.
    if (!mod_game_id.empty() && game == no_game) return result;
    for (size_t index : mod_order) {
        const ModHandle& mod = opened_mods[index];
        const auto& games = mod.game_indices;
        if (mod_game_id.empty() || std::find(games.begin(), games.end(), game) != games.end())
            result.push_back(details_of(mod));
    }
    return result;
}

size_t ModContext::count_game_mode_mods(const std::string& mod_game_id, bool include_disabled) const {
    const size_t game = mod_game_id.empty() ? no_game : game_index_of(mod_game_id);
    if (!mod_game_id.empty() && game == no_game) return 0;
    size_t count = 0;
    for (const ModHandle& mod : opened_mods) {
        if (!mod.manifest.custom_gamemode) continue;
        const auto& games = mod.game_indices;
        if (!mod_game_id.empty() && std::find(games.begin(), games.end(), game) == games.end()) continue;
        const std::string& id = mod.manifest.mod_id;
        // A mod that is on only because another one requires it counts as enabled here.
        if (include_disabled || enabled_mods.contains(id) || auto_enabled_mods.contains(id)) ++count;
    }
    return count;
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const {
    return enabled_mods.contains(mod_id);
}
bool ModContext::is_mod_enabled_by_dependency(const std::string& mod_id) const {
    return auto_enabled_mods.contains(mod_id);
}
bool ModContext::is_mod_deprecated(const std::string& mod_id, const Version& version) const {
    return is_deprecated_locked(mod_id, version);
}
ModDeprecationReason ModContext::get_mod_deprecation_reason(const std::string& mod_id) const {
    const auto it = mod_deprecations.find(mod_id);
    return it == mod_deprecations.end() ? 0 : it->second.reason;
}
Version ModContext::get_mod_deprecation_version(const std::string& mod_id) const {
    const auto it = mod_deprecations.find(mod_id);
    // The -1 parts mark an id without a deprecation entry.
    return it == mod_deprecations.end() ? Version{-1, -1, -1, {}} : it->second.version;
}

const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    // The result is a reference, so an unknown id is answered with a member object that outlives
    // the call, not with a temporary.
    return mod ? mod->config->get_config_schema() : empty_config_schema;
}
std::shared_ptr<config::Config> ModContext::get_mod_config(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->config : nullptr;
}
const std::vector<char>& ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod ? mod->thumbnail : empty_thumbnail;
}

// ---- Option values ----

void ModContext::set_mod_config_value(size_t mod_index, const std::string& option_id,
                                      const config::ConfigValue& value) {
    if (mod_index >= opened_mods.size()) return;
    const ModHandle& mod = opened_mods[mod_index];
    std::lock_guard lock(mod_config_mutex);
    mod.config->set_option_value(option_id, value);
    // The item names only the mod. The save thread gathers ids in a set, so several changes within
    // one batch put the mod in it once.
    push_save(ModConfigQueueSaveMod{mod.manifest.mod_id});
}

void ModContext::set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                            const config::ConfigValue& value) {
    const auto it = mod_indices_by_id.find(mod_id);
    if (it != mod_indices_by_id.end()) set_mod_config_value(it->second, option_id, value);
}

config::ConfigValue ModContext::get_mod_config_value(size_t mod_index, const std::string& option_id) const {
    // std::monostate is the "no value" answer, used for a bad index here and for an unknown id in
    // the variant below.
    if (mod_index >= opened_mods.size()) return std::monostate{};
    std::lock_guard lock(mod_config_mutex);
    return opened_mods[mod_index].config->get_option_value(option_id);
}

config::ConfigValue ModContext::get_mod_config_value_by_id(const std::string& mod_id,
                                                           const std::string& option_id) const {
    const auto it = mod_indices_by_id.find(mod_id);
    if (it == mod_indices_by_id.end()) return std::monostate{};
    return get_mod_config_value(it->second, option_id);
}

} // namespace tavrin::mods
