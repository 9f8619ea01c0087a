// The mod context: registries, scanning and opening mods, the save thread's writers.
#include "tavrin/mods/mod_context.hpp"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tavrin/mods/file_handle.hpp"
#include "tavrin/mods/mod_list_file.hpp"
#include "tavrin/mods/mod_order.hpp"

namespace fs = std::filesystem;

namespace tavrin::mods {

// The handle takes over the manifest, settings and thumbnail by move. A mod stays toggleable at
// runtime only while none of its content types forbids it.
ModHandle::ModHandle(const ModContext& context, ModManifest manifest_in,
                     std::shared_ptr<config::Config> config_in, std::vector<size_t> game_indices_in,
                     std::vector<ModContentTypeId> content_types_in, std::vector<char> thumbnail_in)
    : manifest(std::move(manifest_in)), config(std::move(config_in)),
      content_types(std::move(content_types_in)), thumbnail(std::move(thumbnail_in)),
      game_indices(std::move(game_indices_in)) {
    // Created empty here, so the code context exists before symbols are read; load_mod_symbols
    // fills this same object.
    code_context = std::make_unique<VXATavrin::Context>();
    // Walks the member, not content_types_in, which has already been moved from at this point.
    for (ModContentTypeId id : content_types) {
        if (!context.get_content_type(id).allow_runtime_toggle) runtime_toggleable = false;
    }
}

// The save thread comes last because its writers capture this and work on the context's own lists.
// An empty content type list for "vtm" means that a package is checked for every registered
// content type.
ModContext::ModContext(std::chrono::microseconds save_batch_wait) {
    code_content_type_id = add_content_type({"mod_syms.bin", false, &ModContext::on_code_content_enabled});
    rom_patch_content_type_id = add_content_type({"patch.bps", false});
    add_container_type("vtm", {}, true);
    save_thread = std::make_unique<ModSaveThread>(
        ModSaveThread::Writers{[this](const std::set<std::string>& ids) { write_mod_configs(ids); },
                               [this] { write_mod_list(); }},
        save_batch_wait);
}

// The order matters: hooks are dropped first, then the lookup entries while the handles that
// recorded them still exist. The save thread is stopped before the members its writers read are
// destroyed.
ModContext::~ModContext() {
    // No host function, and no function lookup, may keep reaching code freed with the
    // context.
    discard_hooked_code();
    for (ModHandle& mod : opened_mods)
        mod.forget_lookup_entries();
    stop_save_thread();
}

// ---- Registries ----

ModContentTypeId ModContext::add_content_type(const ModContentType& type) {
    // The id is the position in content_types, so entries must not be reordered or removed once
    // ids have been handed out.
    content_types.push_back(type);
    return content_types.size() - 1;
}

bool ModContext::add_container_type(const std::string& extension, const std::vector<ModContentTypeId>& ids,
                                    bool requires_manifest) {
    // Ids are checked before anything is stored, because detection later indexes content_types
    // with them directly.
    for (ModContentTypeId id : ids) {
        if (id >= content_types.size()) return false;
    }
    // Extensions are given without a full stop: "vtm" is stored as ".vtm". One such as "tar.gz" is
    // refused, since scanning splits a file name at its last full stop and would look up only
    // ".gz".
    if (extension.find('.') != std::string::npos) return false;
    // False as well when the extension is already registered; the first registration is kept.
    return container_types.emplace("." + extension, ModContainerType{ids, requires_manifest}).second;
}

// The key carries its full stop, as in ".vtm". The result is a copy, so it does not depend on the
// map staying unchanged.
std::optional<ModContainerType> ModContext::find_container_type(const std::string& key) const {
    const auto it = container_types.find(key);
    if (it == container_types.end()) return std::nullopt;
    return it->second;
}

size_t ModContext::add_mod_game_id(const std::string& mod_game_id) {
    // The size before insertion becomes the index: the first game gets 0, the next 1. Manifests
    // hold game ids as text, and opening a mod turns them into these indices.
    const size_t count = mod_game_ids.size();
    mod_game_ids.emplace(mod_game_id, count);
    return count;
}

void ModContext::add_mod_from_memory(const std::string& mod_id, std::span<const uint8_t> bytes) {
    // Nothing is opened yet; open_mods_in_folder reads these after the folder itself.
    memory_mods.emplace(mod_id, bytes);
}

void ModContext::add_mod_deprecation(const std::string& mod_id, ModDeprecationReason reason,
                                     const Version& version) {
    std::lock_guard lock(mod_list_mutex);
    // A later call for the same mod id replaces the earlier reason and version.
    mod_deprecations[mod_id] = ModDeprecation{reason, version};
}

void ModContext::set_mods_config_path(const fs::path& path) {
    // write_mod_list copies this path under the same lock when the save thread calls it.
    std::lock_guard lock(mod_list_mutex);
    mods_config_path = path;
}

void ModContext::set_mod_config_directory(const fs::path& path) {
    mod_config_directory = path;
}

void ModContext::on_code_content_enabled(ModContext& context, const ModHandle& mod) {
    // A mod that is not in loaded_mods is passed over, so code_mods gains entries only for loaded
    // mods.
    const auto it = context.loaded_mods.find(mod.manifest.mod_id);
    if (it != context.loaded_mods.end()) context.code_mods.push_back(it->second);
}

// ---- Opened mods ----

void ModContext::forget_opened_mods() {
    // While a game runs, loaded code still belongs to these handles, so the list has to outlive
    // the session.
    if (active_game_index != no_game) {
        std::fprintf(stderr, "Mods are loaded for a running game; the mod list is kept\n");
        return;
    }
    // The pending settings and list changes refer to the handles about to go: write them
    // first, so that the rescan reads them back.
    flush_saves();
    // Taken only after the flush: both writers lock mod_list_mutex themselves, and waiting for
    // them while holding it would block.
    std::lock_guard lock(mod_list_mutex);
    mod_indices_by_id.clear();
    mod_indices_by_filename.clear();
    // The entries point at host functions owned by the handles, so they leave the lookup before
    // the handles are destroyed.
    for (ModHandle& mod : opened_mods)
        mod.forget_lookup_entries();
    opened_mods.clear();
    mod_order.clear();
    mod_order_lookup.clear();
    // Left filled, this set would make the next scan refuse each mod as a duplicate of itself.
    opened_mod_ids.clear();
    enabled_mods.clear();
    auto_enabled_mods.clear();
}

void ModContext::add_mod_handle(ModManifest manifest, std::shared_ptr<config::Config> config,
                                std::vector<size_t> game_indices, std::vector<ModContentTypeId> types,
                                std::vector<char> thumbnail) {
    std::lock_guard lock(mod_list_mutex);
    // The index is the handle's position in opened_mods: with two mods open, the new one gets 2.
    // Both maps are filled before the manifest is moved away in the emplace_back below.
    const size_t index = opened_mods.size();
    mod_indices_by_id[manifest.mod_id] = index;
    mod_indices_by_filename[manifest.mod_root_path.filename().string()] = index;
    opened_mods.emplace_back(*this, std::move(manifest), std::move(config), std::move(game_indices),
                             std::move(types), std::move(thumbnail));
    // A new mod goes to the end of the order. mod_order_lookup is not updated here and needs
    // rebuild_mod_order_lookup afterwards.
    mod_order.push_back(index);
}

void ModContext::rebuild_mod_order_lookup() {
    // The table is derived wholly from mod_order, so it must be rebuilt after the order changes.
    mod_order_lookup = order_lookup(mod_order, opened_mods.size());
}

// ---- Scanning ----

namespace {

// The file name split at its last full stop ("a.b.vtm" -> "a.b", ".vtm"; "a" -> "a", "").
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    // The full stop stays with the extension so that it matches the keys of container_types.
    return {name.substr(0, dot), name.substr(dot)};
}

} // namespace

// Replaces the list of opened mods with what the folder and the in-memory mods hold. A mod that
// fails to open is reported in the result and does not stop the scan.
std::vector<ModOpenErrorDetails> ModContext::open_mods_in_folder(const fs::path& folder) {
    std::vector<ModOpenErrorDetails> errors;
    if (active_game_index != no_game) {
        std::fprintf(stderr, "Mods are loaded for a running game; the mods folder is not scanned again\n");
        return errors;
    }
    forget_opened_mods();

    std::error_code ec;
    // A folder that cannot be read sets ec and the loop is skipped; in-memory mods are still
    // opened. Directory order is unspecified, so neither the initial mod order nor which of two
    // equal ids comes first can be relied on.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        const auto [stem, extension] = split_extension(path.filename().string());
        std::error_code status_error;
        // Follows a symbolic link to its target.
        const fs::file_status status = fs::status(path, status_error);

        std::vector<ModContentTypeId> supported;
        bool requires_manifest = true;
        bool is_mod = false;
        if (!status_error && fs::is_regular_file(status)) {
            if (const auto container = container_types.find(extension); container != container_types.end()) {
                supported = container->second.supported_content_types;
                requires_manifest = container->second.requires_manifest;
                is_mod = true;
            }
        } else if (!status_error && fs::is_directory(status)) {
            // A directory keeps the defaults: a manifest is required, and the empty supported list
            // means that each content type is looked for.
            is_mod = true;
        }
        if (!is_mod) {
            std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
            continue;
        }
        std::printf("Opening mod %s\n", stem.c_str());
        std::string error_param;
        const ModOpenError error = open_mod_file(path, error_param, supported, requires_manifest);
        if (error != ModOpenError::Good) errors.push_back({path, error, error_param});
    }
    std::fflush(stdout);

    for (const auto& [mod_id, bytes] : memory_mods) {
        // A mod from the folder takes precedence over an in-memory one registered under the same
        // id.
        if (mod_indices_by_id.contains(mod_id)) continue;
        std::string error_param;
        const ModOpenError error = open_mod_bytes(bytes, error_param, {}, true);
        if (error != ModOpenError::Good) errors.push_back({fs::path(mod_id), error, error_param});
    }
    return errors;
}

ModOpenError ModContext::open_mod_file(const fs::path& path, std::string& error_param,
                                       const std::vector<ModContentTypeId>& supported,
                                       bool requires_manifest) {
    error_param.clear();
    ModManifest manifest;
    manifest.mod_root_path = path;

    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return ModOpenError::DoesNotExist;
    ModOpenError error = ModOpenError::Good;
    if (fs::is_regular_file(status)) {
        // The file handle is owned by the manifest and moves with it into the mod handle, where
        // load_mod_symbols later reads the code files through it.
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (fs::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return ModOpenError::NotAFileOrFolder;
    }
    if (error != ModOpenError::Good) return error;
    return read_manifest_and_add_mod(std::move(manifest), error_param, supported, requires_manifest);
}

ModOpenError ModContext::open_mod_bytes(std::span<const uint8_t> bytes, std::string& error_param,
                                        const std::vector<ModContentTypeId>& supported,
                                        bool requires_manifest) {
    error_param.clear();
    ModManifest manifest;
    ModOpenError error = ModOpenError::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(bytes, error);
    // Whatever the archive reader reports, the caller sees InvalidZip, unlike open_mod_file, which
    // passes the error on.
    if (error != ModOpenError::Good) return ModOpenError::InvalidZip;
    return read_manifest_and_add_mod(std::move(manifest), error_param, supported, requires_manifest);
}

// Shared last stage of opening a file, folder or memory block. It settles the manifest, claims the
// id, resolves games, detects content and loads settings, and adds the handle only once the checks
// have passed.
ModOpenError ModContext::read_manifest_and_add_mod(ModManifest manifest, std::string& error_param,
                                                   const std::vector<ModContentTypeId>& supported,
                                                   bool requires_manifest) {
    // Made before the manifest is parsed, because parse_mod_json receives it along with the
    // manifest.
    auto config = std::make_shared<config::Config>();

    bool exists = false;
    const std::vector<char> manifest_bytes = manifest.file_handle->read_file("mod.json", exists);
    if (exists) {
        const ModOpenError error = parse_mod_json(manifest_bytes, manifest, error_param, config.get());
        if (error != ModOpenError::Good) return error;
    } else if (requires_manifest) {
        return ModOpenError::NoManifest;
    } else {
        const std::string stem = split_extension(manifest.mod_root_path.filename().string()).first;
        // The id names the settings file: a stem that would act as a path is no mod id.
        if (!is_safe_mod_id(stem)) return ModOpenError::NoManifest;
        manifest.mod_id = stem;
        manifest.display_name = stem;
        manifest.authors = {"Unknown"};
        // Without a manifest the mod counts as made for each registered game. The list is sized
        // first, since ids are then written by index: with two games, slots 0 and 1.
        manifest.game_ids.assign(mod_game_ids.size(), {});
        for (const auto& [id, index] : mod_game_ids)
            manifest.game_ids[index] = id;
        manifest.version = Version{0, 0, 0, {}};
        manifest.minimum_tavrin_version = Version{0, 0, 0, {}};
        manifest.enabled_by_default = true;
        manifest.custom_gamemode = false;
    }

    {
        std::lock_guard lock(mod_list_mutex);
        // Insertion both tests and claims the id, so the first mod opened keeps it and a later one
        // is refused.
        if (!opened_mod_ids.insert(manifest.mod_id).second) {
            error_param = manifest.mod_id;
            return ModOpenError::DuplicateMod;
        }
    }

    std::vector<size_t> game_indices;
    for (const std::string& game_id : manifest.game_ids) {
        const auto it = mod_game_ids.find(game_id);
        if (it == mod_game_ids.end()) {
            error_param = game_id;
            // One unregistered game id is enough to refuse the mod, even if its other ids are
            // known.
            return ModOpenError::DifferentGame;
        }
        game_indices.push_back(it->second);
    }

    std::vector<ModContentTypeId> detected;
    // A content type is recognised solely by the presence of its marker file, such as "patch.bps".
    const auto detect = [&](ModContentTypeId id) {
        if (manifest.file_handle->file_exists(content_types[id].content_filename)) detected.push_back(id);
    };
    if (supported.empty()) {
        for (ModContentTypeId id = 0; id < content_types.size(); ++id)
            detect(id);
    } else {
        for (ModContentTypeId id : supported)
            detect(id);
    }

    // The id must be set before the stored settings are loaded, as it names the settings file.
    config->set_id(manifest.mod_id);
    config->set_mod_version(manifest.version.to_string());
    parse_mod_config_storage(manifest.mod_id, *config);

    std::vector<char> thumbnail = manifest.file_handle->read_file("thumb.dds", exists);
    // The PNG is tried only when there is no DDS. exists is reused, so after this line it tells
    // whether either was found.
    if (!exists) thumbnail = manifest.file_handle->read_file("thumb.png", exists);
    if (!exists) thumbnail.clear();

    add_mod_handle(std::move(manifest), std::move(config), std::move(game_indices), std::move(detected),
                   std::move(thumbnail));
    return ModOpenError::Good;
}

void ModContext::parse_mod_config_storage(const std::string& mod_id, config::Config& config) {
    // The callback accepts a stored document only if it is an object whose "mod_id" is a string
    // equal to this mod's id. The string test has to precede get_ref, which throws on another
    // type.
    config.load([&mod_id](nlohmann::json& document) {
        if (!document.is_object()) return false;
        const auto it = document.find("mod_id");
        return it != document.end() && it->is_string() && it->get_ref<const std::string&>() == mod_id;
    });
}

// ---- Saving ----

void ModContext::push_save(ModConfigQueueItem item) {
    // The caller only queues the change; write_mod_configs and write_mod_list do the file work on
    // the save thread's behalf.
    save_thread->push(std::move(item));
}

void ModContext::flush_saves() {
    save_thread->flush();
}

void ModContext::stop_save_thread() {
    save_thread->stop();
}

// Works in two steps: settings are turned into JSON under the locks, then written with the locks
// released, so slow disk access does not hold up users of the mod list.
void ModContext::write_mod_configs(const std::set<std::string>& mod_ids) {
    std::vector<std::pair<std::shared_ptr<config::Config>, nlohmann::json>> snapshots;
    {
        std::lock_guard list_lock(mod_list_mutex);
        for (const std::string& mod_id : mod_ids) {
            const auto it = mod_indices_by_id.find(mod_id);
            // An id that is no longer open has no settings to save and is skipped.
            if (it == mod_indices_by_id.end()) continue;
            std::shared_ptr<config::Config> config = opened_mods[it->second].config;
            // Locked inside mod_list_mutex; code that needs both must take them in this order to
            // avoid a deadlock. The shared pointer in the snapshot keeps the settings alive after
            // both are released.
            std::lock_guard config_lock(mod_config_mutex);
            snapshots.emplace_back(config, config->to_json());
        }
    }
    for (auto& [config, document] : snapshots)
        config->save_json(document);
}

// Copies what it needs under the lock and writes the file afterwards.
void ModContext::write_mod_list() {
    fs::path path;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    std::string game_mode;
    {
        std::lock_guard lock(mod_list_mutex);
        path = mods_config_path;
        enabled = enabled_mods;
        order.reserve(mod_order.size());
        // Indices hold only until the next scan, so the file gets ids instead: an order of 2, 0 is
        // saved as the ids of the third and first opened mods.
        for (size_t index : mod_order)
            order.push_back(opened_mods[index].manifest.mod_id);
        game_mode = latest_game_mode;
    }
    // Until set_mods_config_path has supplied a path, list changes are not written.
    if (path.empty()) return;
    if (!save_mods_config_file(path, game_mode, enabled, order))
        std::fprintf(stderr, "Could not write %s\n", path.c_str());
}

} // namespace tavrin::mods
