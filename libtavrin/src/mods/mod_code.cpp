// Reading a code mod's symbols, placing its sections in guest memory and making its code
// handle.
#include <algorithm>
#include <cstring>
#include <span>

#include "VXATavrin/mod_symbols.hpp"
#include "tavrin/function_lookup.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_placement.hpp"

namespace fs = std::filesystem;

namespace tavrin::mods {

namespace {

// The guest memory the runtime maps readable and writable: console 0x80000000 upward.
constexpr uint64_t guest_start = tavrin::guest_kseg0_base;
constexpr uint64_t guest_end = uint64_t{tavrin::guest_kseg0_base} + tavrin::guest_writable_size;

bool inside_guest_memory(uint64_t start, uint64_t size) {
    return start >= guest_start && start <= guest_end && size <= guest_end - start;
}

std::span<const uint8_t> as_bytes(const std::vector<char>& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

bool is_offline_package(const fs::path& path) {
    static constexpr std::string_view suffix = ".offline.vtm";
    const std::string name = path.filename().string();
    return name.size() >= suffix.size() && name.ends_with(suffix);
}

} // namespace

bool place_mod_sections(uint8_t* rdram, const VXATavrin::Context& symbols, std::span<const uint8_t> blob,
                        uint32_t load_address, std::vector<uint32_t>& addresses, uint32_t& out_size) {
    addresses.assign(symbols.sections.size(), 0);
    uint64_t cursor = load_address;
    for (size_t i = 0; i < symbols.sections.size(); ++i) {
        const VXATavrin::Section& section = symbols.sections[i];
        if (section.fixed_address) {
            addresses[i] = section.vram;
            continue;
        }
        if (!inside_guest_memory(cursor, uint64_t{section.size} + section.bss_size)) return false;
        const uint32_t address = static_cast<uint32_t>(cursor);
        addresses[i] = address;
        // Word by word where the blob allows it; the bytes land as a byte loop would put them.
        if (section.size != 0)
            tavrin::copy_to_guest(rdram, address, blob.subspan(section.rom_offset, section.size));
        tavrin::fill_guest(rdram, address + section.size, 0, section.bss_size);
        cursor = ((cursor + section.size + section.bss_size + 15) & ~uint64_t{15}) + 0x400;
    }
    out_size = static_cast<uint32_t>(cursor - load_address);
    return true;
}

bool apply_mod_data_relocations(uint8_t* rdram, const VXATavrin::Context& symbols,
                                const std::vector<uint32_t>& addresses) {
    const size_t count = symbols.sections.size();
    std::vector<uint32_t> moved(count); // how far each section moved
    for (size_t i = 0; i < count; ++i)
        moved[i] = addresses[i] - symbols.sections[i].vram;
    for (size_t i = 0; i < count; ++i) {
        const VXATavrin::Section& section = symbols.sections[i];
        // A placed section was checked against guest memory as a whole, and the symbol
        // reader keeps every relocation inside its section; a fixed one is checked here.
        const bool check = section.fixed_address;
        for (const VXATavrin::Reloc& reloc : section.relocs) {
            if (reloc.type != VXATavrin::reloc_mips_32 || reloc.reference_symbol) continue;
            if (reloc.target_section >= count) return false;
            const uint32_t place = reloc.address + moved[i];
            if (check && !inside_guest_memory(place, 4)) return false;
            uint8_t* word = rdram + (place - tavrin::guest_kseg0_base);
            uint32_t value;
            std::memcpy(&value, word, 4);
            value += moved[reloc.target_section];
            std::memcpy(word, &value, 4);
        }
    }
    return true;
}

CodeModLoadError ModContext::load_mod_symbols(uint8_t* rdram,
                                              const std::unordered_map<uint32_t, uint16_t>& section_map,
                                              ModHandle& mod, uint32_t load_address, bool hooks_available,
                                              uint32_t& out_size) {
    bool syms_exist = false;
    bool binary_exist = false;
    std::vector<char> syms;
    std::vector<char> binary;
    if (mod.manifest.file_handle) {
        syms = mod.manifest.file_handle->read_file("mod_syms.bin", syms_exist);
        binary = mod.manifest.file_handle->read_file("mod_binary.bin", binary_exist);
    }
    if (syms_exist && !binary_exist) return CodeModLoadError::HasSymsButNoBinary;
    if (binary_exist && !syms_exist) return CodeModLoadError::HasBinaryButNoSyms;

    if (!mod.code_context) mod.code_context = std::make_unique<VXATavrin::Context>();
    VXATavrin::Context& symbols = *mod.code_context;
    if (VXATavrin::parse_mod_symbols(as_bytes(syms), as_bytes(binary), section_map, symbols) !=
        VXATavrin::ModSymbolsError::Good)
        return CodeModLoadError::InvalidSymbolFile;
    if (!hooks_available && !symbols.hook_definitions.empty()) return CodeModLoadError::HooksUnavailable;

    // Mod code calls and addresses the game through its relocations, wherever the game's
    // sections are.
    symbols.original_sections_relocatable = true;
    symbols.skip_call_offset_check = true;

    mod.exports_by_name.clear();
    for (size_t function_index : symbols.export_function_indices)
        mod.exports_by_name.emplace(symbols.functions[function_index].name, function_index);
    mod.events_by_name.clear();
    std::vector<std::string> event_names;
    event_names.reserve(symbols.declared_events.size());
    for (const VXATavrin::EventSymbol& event : symbols.declared_events)
        event_names.push_back(event.name);
    mod.populate_events(event_names);

    for (const auto& [name, index] : symbols.dependency_indices_by_name) {
        if (name == VXATavrin::self_dependency_id || name == VXATavrin::base_program_dependency_id) continue;
        if (!mod.manifest.dependencies_by_id.contains(name))
            return CodeModLoadError::MissingDependencyInManifest;
    }

    // Placement. Every range is checked against the mapped guest memory before anything
    // of the section is written (a section or bss running past it, or a cursor past 4 GiB,
    // would write outside guest memory or over mods already placed).
    if (!place_mod_sections(rdram, symbols, as_bytes(binary), load_address, mod.section_load_addresses,
                            out_size) ||
        !apply_mod_data_relocations(rdram, symbols, mod.section_load_addresses))
        return CodeModLoadError::InvalidSymbolFile;

    num_events += symbols.declared_events.size();
    for (const VXATavrin::HookDefinition& hook : symbols.hook_definitions) {
        const HookTarget target{hook.original_section_vrom, hook.original_vram, (hook.flags & 1u) != 0};
        hook_slot_indices.try_emplace(target, hook_slot_indices.size());
    }
    symbols.code_bytes.assign(binary.begin(), binary.end());
    return CodeModLoadError::Good;
}

CodeModLoadError ModContext::create_mod_code_handle(ModHandle& mod, uint32_t base_event_index,
                                                    std::string& detail) {
    const VXATavrin::Context& symbols = *mod.code_context;
    // The code made by an earlier load goes below: so do its lookup entries.
    mod.forget_lookup_entries();
    if (replaced_hook_slots.size() < hook_slot_indices.size())
        replaced_hook_slots.resize(hook_slot_indices.size());

    // Hooks on functions this mod replaces run from the mod's own translated code.
    std::unordered_map<size_t, size_t> entry_hooks;
    std::unordered_map<size_t, size_t> return_hooks;
    for (const VXATavrin::Replacement& replacement : symbols.replacement_definitions) {
        for (const bool at_return : {false, true}) {
            const auto it = hook_slot_indices.find(
                {replacement.original_section_vrom, replacement.original_vram, at_return});
            if (it == hook_slot_indices.end()) continue;
            (at_return ? return_hooks : entry_hooks)[replacement.function_index] = it->second;
            replaced_hook_slots[it->second] = true;
        }
    }

    const ModCodeHandleInputs inputs = ModCodeHandleInputs::runtime(base_event_index);
    const fs::path& mod_path = mod.manifest.mod_root_path;
    if (is_offline_package(mod_path)) {
        if (!entry_hooks.empty() || !return_hooks.empty()) return CodeModLoadError::OfflineModHookedByOther;
        fs::path library_path = mod_path;
        library_path.replace_extension(".so");
        auto handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, symbols, inputs);
        mod.code_handle.reset();
        if (!handle->is_valid()) {
            detail = library_path.string();
            return CodeModLoadError::FailedToLoadOfflineLibrary;
        }
        const int32_t api_version = handle->api_version();
        mod.code_handle = std::move(handle);
        std::string version_detail;
        if (const CodeModLoadError error = check_api_version(api_version, version_detail);
            error != CodeModLoadError::Good) {
            const std::string file_name = library_path.filename().string();
            detail = version_detail.empty() ? file_name : file_name + ":" + version_detail;
            return error;
        }
    } else {
        auto handle = std::make_unique<LiveTavrinilerCodeHandle>(
            symbols, inputs, std::move(entry_hooks), std::move(return_hooks), std::vector<uint64_t>{}, false);
        mod.code_handle.reset();
        if (!handle->is_valid()) {
            detail.clear();
            return CodeModLoadError::TranslationFailed;
        }
        mod.code_handle = std::move(handle);
    }

    mod.native_exports_by_name.clear();
    for (const NativeLibraryManifest& library : mod.manifest.native_libraries) {
        std::string step_detail;
        if (const CodeModLoadError error = mod.load_native_library(library, step_detail);
            error != CodeModLoadError::Good) {
            detail = std::move(step_detail);
            return error;
        }
    }

    // Functions by their placed addresses, for calls through the function lookup. Import
    // and event placeholders have no code: every mod's sit at the same addresses, and a
    // call through one must end with the lookup's message rather than run an empty body.
    for (size_t i = 0; i < symbols.functions.size(); ++i) {
        const VXATavrin::Function& function = symbols.functions[i];
        if (function.section_index >= symbols.sections.size()) return CodeModLoadError::InvalidSymbolFile;
        if (function.words.empty()) continue;
        const uint32_t address = function.vram - symbols.sections[function.section_index].vram +
                                 mod.section_load_addresses[function.section_index];
        tavrin_func_t* host = mod.code_handle->function_at(i);
        tavrin::add_loaded_function(address, host);
        mod.lookup_entries.emplace_back(address, host);
    }
    return CodeModLoadError::Good;
}

void ModHandle::forget_lookup_entries() {
    tavrin::FunctionTable& table = tavrin::loaded_functions();
    for (const auto& [address, function] : lookup_entries) {
        if (table.find(address) == function) table.erase(address);
    }
    lookup_entries.clear();
}

} // namespace tavrin::mods
