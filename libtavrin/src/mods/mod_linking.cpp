// Linking a placed code mod to the game, to the other mods and to the runtime: reference
// symbols, imports, event callbacks, hooks, section addresses and function replacements.
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "tavrin/diagnostics.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/function_patch.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/overlays.hpp"

namespace tavrin::mods {

// Exports from the mod's translated code win over native exports of the same name. Without a code
// handle the first lookup cannot succeed and only the native table counts. On false, the function
// argument is left as it was.
bool ModHandle::get_export_function(const std::string& name, tavrin_func_t*& function) const {
    if (const auto it = exports_by_name.find(name); it != exports_by_name.end() && code_handle) {
        function = code_handle->function_at(it->second);
        return true;
    }
    if (const auto it = native_exports_by_name.find(name); it != native_exports_by_name.end()) {
        function = it->second;
        return true;
    }
    return false;
}

// Events are numbered per mod, and the mod's base index shifts them into the shared slot table:
// with base 10, local event 2 becomes slot 12. The base lives in the code handle, so this fails
// until the handle exists.
bool ModHandle::get_global_event_index(const std::string& name, size_t& index) const {
    const auto it = events_by_name.find(name);
    if (it == events_by_name.end() || !code_handle) return false;
    index = code_handle->base_event_index() + it->second;
    return true;
}

// Reached through a stub when a mod calls an import whose optional dependency is not loaded. The
// stub's fixed value carries the mod index in the low 32 bits and the import index in the high 32
// bits, so 0x0000000300000005 is import 3 of mod 5. link_mod_code packs it; both sides must agree
// on the layout.
void unmet_dependency_handler(uint8_t*, tavrin_context*, uint64_t value) {
    const size_t mod_index = static_cast<uint32_t>(value);
    const size_t import_index = static_cast<uint32_t>(value >> 32);
    const std::string display_name = get_mod_display_name(mod_index);
    const auto [dependency_id, function_name] = get_mod_import_info(mod_index, import_index);
    const std::string text = "Fatal error in mod \"" + display_name + "\": Called function \"" +
                             function_name + "\" in unmet optional dependency \"" + dependency_id + "\".\n";
    tavrin::diagnostics::message(text.c_str());
    tavrin::diagnostics::quick_exit(__FILE__, __LINE__, "unmet_dependency_handler", 1);
}

namespace {

std::string replacement_detail(const VXATavrin::Replacement& replacement) {
    return fmt::format("section: 0x{:x} func: 0x{:08x}", replacement.original_section_vrom,
                       replacement.original_vram);
}

} // namespace

// Runs for one mod once load_mods has created the code handles of all code mods, because imports
// and events may refer to a mod that comes later in the order. It stops at the first error and
// leaves what it has already registered or patched in place; load_mods then calls unload_mods.
CodeModLoadError ModContext::link_mod_code(ModHandle& mod, size_t mod_index,
                                           const BasePatchedFunctions& base_patched, std::string& detail) {
    const VXATavrin::Context& symbols = *mod.code_context;
    ModCodeHandle& code = *mod.code_handle;

    if (const CodeModLoadError error = code.fill_reference_symbols(symbols, detail);
        error != CodeModLoadError::Good)
        return error;

    // Turns the name-to-index map around, since imports and events refer to dependencies by index.
    // The map's size is only a first guess: with indices 0 and 4 the vector grows to five entries
    // and the gaps stay empty strings.
    std::vector<std::string> dependency_names(symbols.dependency_indices_by_name.size());
    for (const auto& [name, index] : symbols.dependency_indices_by_name) {
        if (index >= dependency_names.size()) dependency_names.resize(index + 1);
        dependency_names[index] = name;
    }
    // The empty string is static because the lambda returns a reference, which must outlive the
    // call.
    const auto dependency_name = [&](size_t index) -> const std::string& {
        static const std::string none;
        return index < dependency_names.size() ? dependency_names[index] : none;
    };
    // Null means that no mod with this id was selected for this load, even if one is among the
    // opened mods.
    const auto loaded_mod = [&](const std::string& id) -> const ModHandle* {
        const auto it = loaded_mods.find(id);
        return it == loaded_mods.end() ? nullptr : &opened_mods[it->second];
    };
    // A stub whose code could not be generated is an error, never a null entry.
    const auto make_stub = [&](VXATavrin::HandlerStub::Handler handler, uint64_t value) -> tavrin_func_t* {
        // The import table receives only the raw entry pointer, so the stub object itself is
        // handed to import_stubs to outlive this call. The entry is read first because the move
        // empties the local pointer.
        auto stub = std::make_unique<VXATavrin::HandlerStub>(handler, value);
        tavrin_func_t* entry = stub->function;
        if (entry != nullptr) import_stubs.push_back(std::move(stub));
        return entry;
    };

    // Each import is resolved by the kind of its dependency: the mod itself, the base program, a
    // loaded mod, then one that is declared but not loaded. The reserved ids are tested first, so
    // a mod id equal to one of them would not be looked up.
    for (size_t i = 0; i < symbols.imports.size(); ++i) {
        const VXATavrin::ImportSymbol& import = symbols.imports[i];
        const std::string& dependency = dependency_name(import.dependency_index);
        tavrin_func_t* function = nullptr;
        bool found = false;
        if (dependency == VXATavrin::self_dependency_id) {
            found = mod.get_export_function(import.name, function);
        } else if (dependency == VXATavrin::base_program_dependency_id) {
            // A plain base export is preferred; the variant that needs the calling mod's index is
            // tried only when there is none.
            if ((function = tavrin::get_base_export(import.name)) != nullptr) {
                found = true;
            } else if (tavrin::func_with_mod_t* with_mod = tavrin::get_base_export_with_mod(import.name)) {
                // The calling mod's index travels in the third argument register, as the
                // stub's fixed value.
                function = make_stub(reinterpret_cast<VXATavrin::HandlerStub::Handler>(with_mod), mod_index);
                if (function == nullptr) {
                    detail = "Failed to create a stub for import " + import.name;
                    return CodeModLoadError::InternalError;
                }
                found = true;
            }
        } else if (const ModHandle* other = loaded_mod(dependency)) {
            found = other->get_export_function(import.name, function);
        } else if (mod.manifest.dependencies_by_id.contains(dependency)) {
            // Linking succeeds here, and the error is put off until the function is really called.
            // A missing required dependency was already refused by check_mod_dependencies, so only
            // optional ones get this far. The import index goes in the high half and the mod index
            // in the low half, as unmet_dependency_handler expects.
            function =
                make_stub(unmet_dependency_handler, (uint64_t{i} << 32) | static_cast<uint32_t>(mod_index));
            if (function == nullptr) {
                detail = "Failed to create a stub for import " + import.name;
                return CodeModLoadError::InternalError;
            }
            found = true;
        } else {
            detail = "Failed to find import dependency while loading code: " + dependency;
            return CodeModLoadError::InternalError;
        }
        // The dependency itself is present at this point, but it does not export the name.
        if (!found) {
            detail = dependency + ":" + import.name;
            return CodeModLoadError::InvalidImport;
        }
        code.set_import_function(i, function);
    }

    for (const VXATavrin::EventCallback& callback : symbols.event_callbacks) {
        tavrin_func_t* function = code.function_at(callback.function_index);
        const VXATavrin::DependencyEventRef& event =
            symbols.dependency_event_refs[callback.dependency_event_index];
        const std::string& dependency = dependency_name(event.dependency_index);
        size_t event_index = 0;
        bool found = false;
        if (dependency == VXATavrin::self_dependency_id) {
            found = mod.get_global_event_index(event.event_name, event_index);
        } else if (dependency == VXATavrin::base_program_dependency_id) {
            // A negative result means the base program has no such event. The cast then yields a
            // huge index, which is harmless only because found is false and the code below returns
            // before using it.
            const int32_t base_index = tavrin::get_base_event_index(event.event_name);
            found = base_index >= 0;
            event_index = static_cast<size_t>(base_index);
        } else if (const ModHandle* other = loaded_mod(dependency)) {
            found = other->get_global_event_index(event.event_name, event_index);
        } else {
            const auto declared = mod.manifest.dependencies_by_id.find(dependency);
            // Unlike an import, a callback needs no stub: leaving it unregistered is enough.
            if (declared != mod.manifest.dependencies_by_id.end() &&
                mod.manifest.dependencies[declared->second].optional)
                continue; // the event's owner is not loaded: nothing will trigger it
            detail = "Failed to find callback dependency while loading code: " + dependency;
            return CodeModLoadError::InternalError;
        }
        if (!found) {
            detail = dependency + ":" + event.event_name;
            return CodeModLoadError::InvalidCallbackEvent;
        }
        // Relies on load_mods having sized the event table before linking. The order of
        // registration is not final, as sort_event_callbacks runs after all mods are linked.
        register_event_callback(event_index, mod_index, function);
    }

    for (const VXATavrin::HookDefinition& hook : symbols.hook_definitions) {
        // Bit 0 of the flags selects the return hook. It is part of the key, so the entry and the
        // return of one function have separate slots and separate callback lists.
        const auto it =
            hook_slot_indices.find({hook.original_section_vrom, hook.original_vram, (hook.flags & 1u) != 0});
        if (it == hook_slot_indices.end()) {
            detail = "Failed to register hook";
            return CodeModLoadError::InternalError;
        }
        register_hook_callback(it->second, mod_index, code.function_at(hook.function_index));
    }

    // The section index is shared by both sides, so section_load_addresses must hold one address
    // for each section of the symbols.
    for (size_t i = 0; i < symbols.sections.size(); ++i)
        code.set_section_address(i, mod.section_load_addresses[i]);

    for (const VXATavrin::Replacement& replacement : symbols.replacement_definitions) {
        tavrin_func_t* host = tavrin::get_function_by_section_rom_vram(replacement.original_section_vrom,
                                                                       replacement.original_vram);
        if (host == nullptr) {
            detail = replacement_detail(replacement);
            return CodeModLoadError::InvalidFunctionReplacement;
        }
        // Bit 0 of the flags lets a replacement take over a function that the base program has
        // patched itself; without it that is a conflict.
        if ((replacement.flags & 1u) == 0 && base_patched.contains(host)) {
            detail = replacement_detail(replacement);
            return CodeModLoadError::BaseTavrinConflict;
        }
        // A game function can be replaced once per load. The detail names the mod that got there
        // first, and a second replacement from the same mod is refused too.
        if (const auto it = replaced_functions.find(host); it != replaced_functions.end()) {
            detail = it->second.mod_id;
            return CodeModLoadError::ModConflict;
        }
        ReplacedFunction record;
        // The original bytes must be copied before patch_function_entry overwrites them. The
        // record is also stored before the patch is attempted, so it exists even when patching
        // fails.
        std::memcpy(record.original_code.data(), reinterpret_cast<const void*>(host),
                    record.original_code.size());
        record.mod_id = mod.manifest.mod_id;
        replaced_functions.emplace(host, std::move(record));
        if (!patch_function_entry(
                reinterpret_cast<void*>(host),
                reinterpret_cast<const void*>(code.function_at(replacement.function_index)))) {
            detail = "Failed to patch the entry of " + replacement_detail(replacement);
            return CodeModLoadError::InternalError;
        }
    }
    return CodeModLoadError::Good;
}

// An id that is already present keeps its first index, because emplace does not overwrite. An
// index outside opened_mods throws.
void ModContext::select_mod_for_load(size_t mod_index) {
    loaded_mods.emplace(opened_mods.at(mod_index).manifest.mod_id, mod_index);
}

} // namespace tavrin::mods
