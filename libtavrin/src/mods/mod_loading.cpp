// Loading the enabled mods of a game: selection, the game image patch, dependencies, and
// the code steps (placement, code handles, linking) and the retranslation of hooked game
// functions.
#include <algorithm>
#include <cstdio>

#include "tavrin/bps.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/mods/mod_list_file.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/pi.hpp"

namespace tavrin::mods {

namespace {

bool has_content(const ModHandle& mod, ModContentTypeId id) {
    return std::find(mod.content_types.begin(), mod.content_types.end(), id) != mod.content_types.end();
}

// Leaves out the suffix, which is_older_version does not compare either.
std::string version_text(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

} // namespace

// Needs the complete loaded_mods, so it runs after the whole selection. The error list is cleared
// first because the caller reuses one vector for all mods. As a side effect, a mod with
// dependencies and each loaded mod it requires lose runtime_toggleable, so that neither is
// switched while the other relies on it.
void ModContext::check_mod_dependencies(ModHandle& mod,
                                        std::vector<std::pair<ModLoadError, std::string>>& errors) {
    errors.clear();
    if (mod.manifest.dependencies.empty()) return;
    mod.runtime_toggleable = false;
    for (const Dependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) continue;
        const auto it = loaded_mods.find(dependency.mod_id);
        if (it == loaded_mods.end()) {
            errors.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
            continue;
        }
        ModHandle& loaded = opened_mods[it->second];
        loaded.runtime_toggleable = false;
        // The required version is a minimum: a loaded 1.2.0 satisfies 1.2.0 and 1.1.5, but not
        // 1.3.0.
        if (is_older_version(loaded.manifest.version, dependency.version)) {
            errors.emplace_back(ModLoadError::WrongDependencyVersion,
                                "requires mod \"" + dependency.mod_id + "\" " +
                                    version_text(dependency.version) + ", got " +
                                    version_text(loaded.manifest.version));
        }
    }
}

// Works in phases that build on each other: selection, image patch, dependencies, placement, code
// handles, linking, hooked functions, sorting. Within a phase errors are collected across the
// mods, so the caller sees them together; the next phase starts only if there were none. An empty
// result means success.
std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry& game, const std::string& game_mode_id,
                                                       uint8_t* rdram, uint32_t load_address,
                                                       uint32_t& used_size) {
    used_size = 0;
    num_events = tavrin::num_base_events();
    code_mods.clear();
    rom_patched = false;

    // The code that hooked game functions are translated from again, as it is now: a copy,
    // so that a game image patch below does not change or release it.
    std::vector<uint8_t> hook_image;
    const std::span<const uint8_t> stored = tavrin::get_rom();
    if (game.has_compressed_code) {
        // Without a preprocess function the image stays empty, which makes hooks_available false
        // for load_mod_symbols below.
        if (game.preprocess_rom != nullptr) hook_image = game.preprocess_rom(stored);
    } else {
        hook_image.assign(stored.begin(), stored.end());
    }
    const bool hooks_available = !hook_image.empty();
    // Taken before link_mod_code starts to patch function entries, so it describes the base
    // program's own patches and not those of this load.
    const BasePatchedFunctions base_patched = tavrin::get_base_patched_functions();

    const size_t game_index = game_index_of(game.mod_game_id);
    if (game_index == no_game) return {{game.mod_game_id, ModLoadError::InvalidGame, {}}};
    if (!replaced_functions.empty()) {
        std::printf("Mods already loaded!\n");
        std::fflush(stdout);
        return {};
    }
    std::unordered_map<uint32_t, uint16_t> section_map;
    for (const auto& [rom, index] : tavrin::get_section_index_by_rom_map())
        section_map.emplace(rom, static_cast<uint16_t>(index));

    std::vector<ModLoadErrorDetails> errors;
    // Leaves no half-loaded state to the caller: whatever earlier phases set up goes through
    // unload_mods before the errors are returned.
    const auto fail = [&] {
        unload_mods();
        return errors;
    };

    // Selection, in opened order.
    std::vector<size_t> selected;
    for (size_t mod_index = 0; mod_index < opened_mods.size(); ++mod_index) {
        ModHandle& mod = opened_mods[mod_index];
        const ModManifest& manifest = mod.manifest;
        const auto& games = mod.game_indices;
        if (std::find(games.begin(), games.end(), game_index) == games.end()) continue;
        // A mod takes part if it was enabled explicitly or automatically; either set is enough.
        if (!enabled_mods.contains(manifest.mod_id) && !auto_enabled_mods.contains(manifest.mod_id)) continue;
        // A custom game mode is loaded only when it is the chosen mode. Ordinary mods load with
        // any mode.
        if (manifest.custom_gamemode && manifest.mod_id != game_mode_id) continue;
        selected.push_back(mod_index);
        // Registered before its content is activated; the dependency check and link_mod_code later
        // find mods by id through this map.
        loaded_mods.emplace(manifest.mod_id, mod_index);
        std::printf("Loading mod %s\n", manifest.mod_id.c_str());
        std::string detail;
        const ModLoadError error = activate_mod_content(mod, detail);
        if (error != ModLoadError::Good) errors.push_back({manifest.mod_id, error, detail});
    }
    std::fflush(stdout);
    if (!errors.empty()) return fail();

    // The game image patch: one mod at most.
    const ModHandle* patch_mod = nullptr;
    // The first mod with a patch is kept and each further one gets its own error naming it, so
    // three such mods give two errors.
    for (size_t mod_index : selected) {
        const ModHandle& mod = opened_mods[mod_index];
        if (!has_content(mod, rom_patch_content_type_id)) continue;
        if (patch_mod == nullptr) {
            patch_mod = &mod;
        } else {
            errors.push_back({mod.manifest.mod_id, ModLoadError::RomPatchConflict,
                              "conflicts with " + patch_mod->manifest.display_name});
        }
    }
    if (!errors.empty()) return fail();
    if (patch_mod != nullptr) {
        // Stays false when the mod has no file handle, so that case and a missing patch file end
        // in the same error.
        bool exists = false;
        std::vector<char> patch;
        if (patch_mod->manifest.file_handle)
            patch = patch_mod->manifest.file_handle->read_file("patch.bps", exists);
        if (!exists) {
            errors.push_back({patch_mod->manifest.mod_id, ModLoadError::InvalidRomPatch, "Internal error"});
        } else {
            const std::span<const uint8_t> rom = tavrin::get_rom();
            // The result goes to a separate buffer because the patch reads from the current image
            // while building the new one. The stored image is replaced only after the patch has
            // succeeded.
            std::vector<uint8_t> patched;
            if (tavrin::apply_bps_patch(rom.data(), rom.size(),
                                        reinterpret_cast<const uint8_t*>(patch.data()), patch.size(),
                                        patched) != 0) {
                errors.push_back({patch_mod->manifest.mod_id, ModLoadError::InvalidRomPatch, {}});
            } else {
                tavrin::set_rom_contents(std::move(patched));
                rom_patched = true;
            }
        }
        if (!errors.empty()) return fail();
    }

    std::vector<std::pair<ModLoadError, std::string>> dependency_errors;
    // A separate pass after selection, so a mod may depend on one that was opened later.
    for (size_t mod_index : selected) {
        check_mod_dependencies(opened_mods[mod_index], dependency_errors);
        for (auto& [error, detail] : dependency_errors)
            errors.push_back({opened_mods[mod_index].manifest.mod_id, error, std::move(detail)});
    }
    if (!errors.empty()) return fail();

    // Placement: one contiguous run from the load address, in code_mods order.
    std::vector<uint32_t> base_event_indices(opened_mods.size(), 0);
    // Advances only past mods that loaded. With a load address of 0x1000 and sizes 0x100 and 0x40,
    // the second mod starts at 0x1100 and used_size ends at 0x140.
    uint32_t cursor = load_address;
    for (size_t mod_index : code_mods) {
        ModHandle& mod = opened_mods[mod_index];
        // Read before the symbols are loaded, because this count becomes the mod's base event
        // index. With 10 base events and a first mod that adds 3, the bases are 10 and 13.
        const size_t events_before = num_events;
        uint32_t size = 0;
        const CodeModLoadError error =
            load_mod_symbols(rdram, section_map, mod, cursor, hooks_available, size);
        if (error != CodeModLoadError::Good) {
            errors.push_back(code_load_failure(mod.manifest.mod_id, error, {}));
            // Goes on with the other mods only to gather their errors; the load is given up after
            // the loop.
            continue;
        }
        used_size += size;
        cursor += size;
        base_event_indices[mod_index] = static_cast<uint32_t>(events_before);
    }
    if (!errors.empty()) return fail();
    // Both tables get their final size before linking, since registering a callback outside them
    // throws. The event count includes the base program's events, which come first.
    set_event_count(num_events);
    set_hook_slot_count(hook_slot_indices.size());
    replaced_hook_slots.assign(hook_slot_indices.size(), false);

    // All handles are created before any mod is linked, because get_export_function and
    // get_global_event_index need the handle of the mod that owns the name.
    for (size_t mod_index : code_mods) {
        ModHandle& mod = opened_mods[mod_index];
        std::string detail;
        const CodeModLoadError error = create_mod_code_handle(mod, base_event_indices[mod_index], detail);
        if (error != CodeModLoadError::Good)
            errors.push_back(code_load_failure(mod.manifest.mod_id, error, detail));
    }
    if (!errors.empty()) return fail();

    for (size_t mod_index : code_mods) {
        ModHandle& mod = opened_mods[mod_index];
        std::string detail;
        const CodeModLoadError error = link_mod_code(mod, mod_index, base_patched, detail);
        if (error != CodeModLoadError::Good)
            errors.push_back(code_load_failure(mod.manifest.mod_id, error, detail));
    }
    if (!errors.empty()) return fail();

    std::vector<PendingHook> pending;
    for (const auto& [target, slot] : hook_slot_indices) {
        // The flag must be set before sort_hook_callbacks, which reads it to choose the direction.
        // Slots marked in replaced_hook_slots are left out of the retranslation.
        set_hook_slot_flag(slot, target.at_return ? 1 : 0);
        if (!replaced_hook_slots[slot]) pending.push_back({target, slot});
    }
    if (!pending.empty()) {
        // Ascending section ROM address, then function address: the entry and the return
        // hook of one function end up next to each other.
        std::sort(pending.begin(), pending.end(), [](const PendingHook& a, const PendingHook& b) {
            // The at_return part is not compared, so the two hooks of one function may come in
            // either order.
            return std::pair(a.target.section_vrom, a.target.function_vram) <
                   std::pair(b.target.section_vrom, b.target.function_vram);
        });
        for (ModLoadErrorDetails& error :
             retranslate_hooked_functions(pending, section_map, base_patched, hook_image))
            errors.push_back(std::move(error));
        if (!errors.empty()) return fail();
    }
    // Sorting waits until every callback is registered. For mods A and B in that order, entry
    // hooks run A then B, and return hooks B then A.
    sort_event_callbacks(*this);
    sort_hook_callbacks(*this);
    // Set only once everything has succeeded; a failed load returns earlier without reaching it.
    active_game_index = game_index;
    return errors;
}

} // namespace tavrin::mods
