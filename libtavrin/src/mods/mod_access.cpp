/*
 * Gives the rest of the program its access to the one ModContext and the one mutex that guards it.
 * Most functions are thin wrappers: `locked` takes the mutex, passes the context to a lambda and
 * hands the result back by value. `connect_runtime` packs the entry points for paths, scanning,
 * exports, saves and loading into a callback table for the runtime. The mutex is not recursive, so
 * code that already holds it must call the context directly, not these wrappers. The paths have to
 * be set by `init_mod_paths` before they are relied on.
 */
#include "tavrin/mod_access.hpp"

#include <cstdio>
#include <system_error>

#include "VXATavrin/live_generator.hpp"
#include "tavrin/mod_system.hpp"
#include "tavrin/mods/load_errors.hpp"
#include "tavrin/paths.hpp"

namespace fs = std::filesystem;

namespace tavrin {

// Prepares the translator, the directories and the paths held by the context. A directory that
// cannot be created is reported on stderr and the setup goes on, so later code can still meet a
// missing folder.
void init_mod_paths() {
    // Before any mod code is translated.
    VXATavrin::translator_init();
    const fs::path base = get_config_path();
    std::error_code ec;
    // This overload reports through `ec` instead of throwing. It also creates missing parents and
    // does not treat an existing directory as an error, so repeated starts are fine.
    fs::create_directories(base / "mods", ec);
    if (ec) std::fprintf(stderr, "Could not create %s: %s\n", (base / "mods").c_str(), ec.message().c_str());
    fs::create_directories(base / "mod_config", ec);
    if (ec)
        std::fprintf(stderr, "Could not create %s: %s\n", (base / "mod_config").c_str(),
                     ec.message().c_str());
    // One lock covers both setters, so no other thread that takes the mutex sees one path set
    // without the other.
    std::lock_guard lock(mods::mod_context_mutex());
    mods::mod_context().set_mods_config_path(base / "mods.json");
    mods::mod_context().set_mod_config_directory(base / "mod_config");
}

// Only builds the path; the directory itself is made by init_mod_paths.
fs::path get_mods_directory() {
    return get_config_path() / "mods";
}

} // namespace tavrin

namespace tavrin::mods {

// A function-local static is built on first use, and the language makes that thread-safe, so this
// works even if called during static initialisation. Locking it twice on one thread is undefined
// behaviour.
std::mutex& mod_context_mutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// One line of the mod error report: the mod's display name (its id when the context
// does not know it), the error's text and, when there is one, its detail.
std::string mod_error_line(const std::string& name, const ModLoadErrorDetails& error) {
    // A duplicate mod with a detail gives "Better Trees: Duplicate mod found (trees)"; with an
    // empty detail the brackets are left out.
    std::string line = name;
    line += ": ";
    line += error_message(error.error);
    if (!error.error_param.empty()) line += " (" + error.error_param + ")";
    line += "\n";
    return line;
}

// Holds the mutex for the whole load, so calls through the wrappers on other threads wait until it
// ends. An empty return means success; otherwise the text is a report with one line for each
// error.
std::string load_for_runtime(const GameEntry& entry, const std::string& game_mode, uint8_t* rdram,
                             uint32_t address, uint32_t& used, bool& rom_patched) {
    std::lock_guard lock(mod_context_mutex());
    ModContext& context = mod_context();
    const std::vector<ModLoadErrorDetails> errors = context.load_mods(entry, game_mode, rdram, address, used);
    // True only when the load had no errors and the context applied a ROM patch, so a failed load
    // never reports a patched ROM.
    rom_patched = errors.empty() && context.rom_patch_applied();
    if (errors.empty()) return {};
    std::string text = "Error loading mods:\n\n";
    for (const ModLoadErrorDetails& error : errors) {
        // Asks the context directly: get_details_for_mod would lock the mutex this thread already
        // holds.
        const std::optional<ModDetails> details = context.find_mod_details(error.mod_id);
        text += mod_error_line(details ? details->display_name : error.mod_id, error);
    }
    return text;
}

} // namespace

// Hands the mod code to the runtime as a table of callbacks, which is the link between the two.
void connect_runtime() {
    // The braces value-initialise the table, so a callback that is not assigned below has a
    // defined empty value instead of garbage.
    mod_system_callbacks_t callbacks{};
    callbacks.init_paths = init_mod_paths;
    callbacks.scan = scan_mods;
    // One callback does both registrations, so the runtime cannot get the API exports without the
    // hook ones.
    callbacks.register_exports = [] {
        register_mod_api_exports();
        register_hook_return_exports();
    };
    callbacks.finish_saves = finish_mod_saves;
    // The lambda drops the size_t that add_mod_game_id returns.
    callbacks.add_game_id = [](const std::string& mod_game_id) { add_mod_game_id(mod_game_id); };
    callbacks.set_latest_game_mode = set_latest_game_mode;
    callbacks.load = load_for_runtime;
    set_mod_system(callbacks);
}

// Takes no lock itself: the caller must hold mod_context_mutex() while it uses the reference.
ModContext& mod_context() {
    // Created on first use and never destroyed: threads that outlive main (the
    // watchdog, parked console threads) may still reach it.
    static ModContext* context = new ModContext;
    return *context;
}

namespace {

// The mutex is held until the return value has been built. The plain `auto` return type drops
// references, so a lambda that yields a reference into the context still gives the caller a copy.
// `f` must not call one of the wrappers below, or the thread would lock the mutex twice.
template <class F> auto locked(F&& f) {
    std::lock_guard lock(mod_context_mutex());
    return f(mod_context());
}

} // namespace

// Takes the lock twice and prints in between, so the console output does not hold up other
// threads. A mod that fails to open is reported and does not stop the scan.
void scan_mods() {
    std::vector<ModOpenErrorDetails> errors =
        locked([](ModContext& c) { return c.open_mods_in_folder(get_mods_directory()); });
    for (const ModOpenErrorDetails& e : errors) {
        std::printf("Error opening mod %s: %s (%s)\n", e.mod_path.c_str(), error_message(e.error).c_str(),
                    e.error_param.c_str());
    }
    // Pushes the messages out before the next step, since stdout may be buffered when it is not a
    // terminal.
    std::fflush(stdout);
    // Runs after the folder has been opened, so that the settings from the JSON file meet the mods
    // found there.
    locked([](ModContext& c) { c.apply_mods_json(); });
}

size_t add_mod_game_id(const std::string& mod_game_id) {
    return locked([&](ModContext& c) { return c.add_mod_game_id(mod_game_id); });
}

// Takes a plain int, so a number without a text of its own is allowed and gives the default
// answer.
std::string get_mod_deprecation_reason_text(int reason) {
    switch (reason) {
    case 1:
        return "This mod has already been integrated into the game";
    case 2:
        return "This version of the mod is known to cause issues. Please update it";
    case 3:
        return "This mod is known to cause issues. Please uninstall it";
    default:
        return "Reason is unknown";
    }
}

void add_mod_from_memory(const std::string& mod_id, std::span<const uint8_t> bytes) {
    locked([&](ModContext& c) { c.add_mod_from_memory(mod_id, bytes); });
}
void add_mod_deprecation(const std::string& mod_id, ModDeprecationReason reason, const Version& version) {
    locked([&](ModContext& c) { c.add_mod_deprecation(mod_id, reason, version); });
}
void close_mods() {
    locked([](ModContext& c) { c.forget_opened_mods(); });
}
// Other threads that call a wrapper wait as well until the save thread has stopped, because the
// mutex is held meanwhile.
void finish_mod_saves() {
    // The save thread takes no lock of the caller's: waiting for it here is safe.
    locked([](ModContext& c) { c.stop_save_thread(); });
}
// Content types come first: the id returned here is what register_container_type takes in its
// list.
ModContentTypeId register_content_type(const ModContentType& type) {
    return locked([&](ModContext& c) { return c.add_content_type(type); });
}
bool register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                             bool requires_manifest) {
    return locked(
        [&](ModContext& c) { return c.add_container_type(extension, content_types, requires_manifest); });
}
std::string get_mod_display_name(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_display_name(mod_index); });
}
fs::path get_mod_path(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_path(mod_index); });
}
std::pair<std::string, std::string> get_mod_import_info(size_t mod_index, size_t import_index) {
    return locked([&](ModContext& c) { return c.get_import_names(mod_index, import_index); });
}
// The int is passed on unchanged, and tavrin_is_dependency_met gives it to the mod in a register.
int is_dependency_met(size_t mod_index, const std::string& dependency_id) {
    return locked([&](ModContext& c) { return c.is_dependency_met(mod_index, dependency_id); });
}
void set_latest_game_mode(const std::string& game_mode) {
    locked([&](ModContext& c) { c.set_latest_game_mode(game_mode); });
}
void enable_mod(const std::string& mod_id, bool enabled) {
    locked([&](ModContext& c) { c.set_mod_enabled(mod_id, enabled, true); });
}
bool is_mod_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_enabled(mod_id); });
}
bool is_mod_auto_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_enabled_by_dependency(mod_id); });
}
bool is_mod_deprecated(const std::string& mod_id, const Version& version) {
    return locked([&](ModContext& c) { return c.is_mod_deprecated(mod_id, version); });
}
ModDeprecationReason get_mod_deprecation_reason(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_reason(mod_id); });
}
Version get_mod_deprecation_version(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_deprecation_version(mod_id); });
}
// Builds a separate ConfigSchema while the lock is held, so the caller can read it after the mutex
// is free.
config::ConfigSchema get_mod_config_schema(const std::string& mod_id) {
    return locked([&](ModContext& c) { return config::ConfigSchema(c.get_mod_config_schema(mod_id)); });
}
// The shared pointer keeps the config alive for the caller, but the mutex no longer covers what
// the caller then does with it.
std::shared_ptr<config::Config> get_mod_config(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_config(mod_id); });
}
// Copies the bytes under the lock, so the caller's vector does not depend on the context
// afterwards.
std::vector<char> get_mod_thumbnail(const std::string& mod_id) {
    return locked([&](ModContext& c) { return std::vector<char>(c.get_mod_thumbnail(mod_id)); });
}
void set_mod_config_value(size_t mod_index, const std::string& option_id, const config::ConfigValue& value) {
    locked([&](ModContext& c) { c.set_mod_config_value(mod_index, option_id, value); });
}
void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                const config::ConfigValue& value) {
    locked([&](ModContext& c) { c.set_mod_config_value_by_id(mod_id, option_id, value); });
}
config::ConfigValue get_mod_config_value(size_t mod_index, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value(mod_index, option_id); });
}
config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value_by_id(mod_id, option_id); });
}
std::string get_latest_game_mode() {
    return locked([](ModContext& c) { return c.get_latest_game_mode(); });
}
std::string get_mod_id_from_filename(const std::string& file_name) {
    return locked([&](ModContext& c) { return c.find_mod_id_by_file_name(file_name); });
}
fs::path get_mod_path_by_id(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_path_by_id(mod_id); });
}
int get_mod_order_index_by_id(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_order_position_by_id(mod_id); });
}
size_t get_mod_order_index(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_order_position(mod_index); });
}
// Empty when the context does not know the id, so the caller must test it before use.
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.find_mod_details(mod_id); });
}
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) {
    return locked([&](ModContext& c) { return c.list_mod_details(mod_game_id); });
}
size_t num_custom_gamemodes(const std::string& mod_game_id, bool include_disabled) {
    return locked([&](ModContext& c) { return c.count_game_mode_mods(mod_game_id, include_disabled); });
}
Version get_mod_version(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_version(mod_index); });
}
std::string get_mod_id(size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_id(mod_index); });
}
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t index) {
    locked([&](ModContext& c) { c.move_mod_in_order(mod_game_id, mod_id, index); });
}

} // namespace tavrin::mods
