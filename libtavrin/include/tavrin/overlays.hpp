#pragma once
// Section registry of the translated module, the loaded-function map behind every
// indirect call (get_function), overlay loading and unloading, and the process-wide
// registries through which patch code and mods find functions by name or address.
//
// Registration happens on the main thread before the game starts; afterwards only the
// running console thread touches these registries, so nothing here takes a lock.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "tavrin/function_lookup.hpp"
#include "tavrin/translated.h"

namespace tavrin {

// A function exported to mods that also receives the index of the calling mod.
using func_with_mod_t = void(uint8_t* rdram, tavrin_context* ctx, size_t mod_index);

// One record of the loaded-section list.
struct LoadedSection {
    uint32_t loaded_address;
    size_t section_index; // position in the sorted section table
};

// --- Registration (before the game starts) ---
void register_overlays(const SectionTableData& sections, const OverlaysByIndex& overlays);
void register_patches(const char* data, size_t size, SectionTableEntry* sections, size_t count);
// `exports` ends with an entry whose name is null.
void register_patch_exports(const FunctionExport* exports);
// A name already registered keeps its first function.
void register_base_export(const std::string& name, tavrin_func_t* function);
void register_base_export_with_mod(const std::string& name, func_with_mod_t* function);
// `names` ends with a null entry; names get the indices 0, 1, 2... in list order.
void register_base_events(const char* const* names);
// `symbols` ends with an entry whose function is null. A duplicate address is fatal.
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);

// --- Lookup ---
// The loaded function at a console address, or null (get_function without the fatal miss).
tavrin_func_t* find_loaded_function(uint32_t vram);
tavrin_func_t* get_base_export(const std::string& name);
func_with_mod_t* get_base_export_with_mod(const std::string& name);
int32_t get_base_event_index(const std::string& name);
size_t num_base_events();
constexpr bool is_manual_patch_symbol(uint32_t vram) {
    return vram >= 0x8F000000u && vram < 0x90000000u;
}

const std::unordered_map<uint32_t, size_t>& get_section_index_by_rom_map();
uint32_t get_section_vram(size_t section_index);
std::span<const RelocEntry> get_section_relocs(size_t section_index);
bool get_func_entry_by_section_index_function_offset(size_t section_index, uint32_t function_offset,
                                                     FuncEntry& out);
tavrin_func_t* get_function_by_section_index_offset(size_t section_index, uint32_t function_offset);
tavrin_func_t* get_function_by_section_rom_vram(uint32_t rom, uint32_t vram);
// Host function -> {patch section, function number} for every base patch function that
// also stands in one of the game's function arrays.
std::unordered_map<tavrin_func_t*, std::pair<size_t, size_t>> get_base_patched_functions();

const std::unordered_map<uint32_t, size_t>& get_patch_section_index_by_rom_map();
uint32_t get_patch_section_vram(size_t section_index); // 0xFFFFFFFF past the end
uint32_t get_patch_section_rom(size_t section_index);  // 0xFFFFFFFF past the end
tavrin_func_t* get_patch_section_function(size_t section_index, size_t function_index);
bool get_patch_func_entry_by_index(size_t section_index, size_t function_index, FuncEntry& out);
bool get_patch_func_entry_by_offset(size_t section_index, uint32_t function_offset, FuncEntry& out);
std::span<const RelocEntry> get_patch_section_relocs(size_t section_index);
std::span<const char> get_patch_data();

// The current load address of every section, by section number (stable storage of
// `numbering_size` words; the same array as tavrin_game_section_addresses).
uint32_t* game_section_addresses();
std::span<const LoadedSection> loaded_sections();

// --- Loading ---
// At every game start: empties the loaded-function map and the loaded-section list,
// sorts the section table by ROM address and resets every load address.
void init_overlays();
// Loads every section lying wholly inside [rom, rom + size] at ram + its ROM offset.
void load_overlays(uint32_t rom, uint32_t ram, uint32_t size);
// Unloads every loaded section inside [ram, ram + size); a section only partly inside
// ends the program.
void unload_overlays(uint32_t ram, uint32_t size);
void load_overlay(size_t section_index, uint32_t loaded_address);
void load_overlay_by_index(uint32_t overlay_number, uint32_t loaded_address);
void unload_overlay_by_index(uint32_t overlay_number);
// Copies the patch data into guest memory at a console address.
void load_patch_data(uint8_t* rdram, uint32_t vram);

// Forgets every registration and loaded function (the registries return to their state
// at program start). For tests and tools that register more than one module.
void reset_section_registries();

} // namespace tavrin
