/*
 * Keeps the registries of game sections, patch sections, exports and events, and moves overlays in
 * and out of the address map behind loaded_functions(). Registration comes first; init_overlays
 * then sorts the game table by ROM address and builds the ROM index, and later section indexes
 * refer to that order. A load enters a section's functions at the new address, records the section
 * in loaded_sections and updates its entry in section_addresses, and an unload takes these steps
 * back. The shared state is reached through registries(), which takes no lock.
 */
#include "tavrin/overlays.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "tavrin/diagnostics.hpp"
#include "tavrin/function_lookup.hpp"
#include "tavrin/function_table.hpp"
#include "tavrin/guest_memory.hpp"

namespace tavrin {
namespace {

// The line the duplicate-symbol report has always named.
constexpr int duplicate_symbol_report_line = 323;

// The section tables are pointers to the caller's arrays, which have to outlive their
// registration. The vectors and maps own their contents.
struct Registries {
    // The module's section table and overlay numbering.
    SectionTableEntry* sections = nullptr;
    size_t section_count = 0;
    size_t numbering_size = 0;
    OverlaysByIndex overlays{nullptr, 0};

    std::vector<LoadedSection> loaded_sections;
    // The buffer is also published as tavrin_game_section_addresses, so any change that may
    // reallocate it has to set that pointer again.
    std::vector<uint32_t> section_addresses; // by section number
    // ROM address to table position. init_overlays fills it, because positions are settled only
    // after the sort.
    std::unordered_map<uint32_t, size_t> section_by_rom;

    std::unordered_map<std::string, tavrin_func_t*> base_exports;
    std::unordered_map<std::string, func_with_mod_t*> base_exports_with_mod;
    std::unordered_map<std::string, int32_t> base_events;
    // Number for the next event, carried over from one register_base_events call to the next.
    size_t base_event_count = 0;
    std::unordered_map<uint32_t, tavrin_func_t*> manual_patch_symbols;

    std::vector<char> patch_data;
    SectionTableEntry* patch_sections = nullptr;
    size_t patch_section_count = 0;
    std::unordered_map<uint32_t, size_t> patch_section_by_rom;
};

// Never destroyed: a console thread may still look a function up while another one
// ends the process through exit().
Registries& registries() {
    static Registries& r = *new Registries;
    return r;
}

} // namespace
} // namespace tavrin

namespace tavrin {
namespace {

// A null table counts as empty whatever section_count says, so a bounds check on the span is all
// that callers need.
std::span<SectionTableEntry> game_sections() {
    Registries& r = registries();
    return {r.sections, r.sections ? r.section_count : 0};
}

std::span<SectionTableEntry> patch_sections() {
    Registries& r = registries();
    return {r.patch_sections, r.patch_sections ? r.patch_section_count : 0};
}

std::span<const FuncEntry> functions_of(const SectionTableEntry& section) {
    return {section.functions, section.functions ? static_cast<size_t>(section.function_count) : 0};
}

std::span<const RelocEntry> relocs_of(const SectionTableEntry& section) {
    return {section.relocations, section.relocations ? static_cast<size_t>(section.relocation_count) : 0};
}

// Matches only the exact start of a function, by linear search, so the entries need no order. The
// size check also catches callers that subtract a section's start from a lower address: the
// difference wraps to a large offset and is rejected.
const FuncEntry* find_entry(const SectionTableEntry& section, uint32_t offset) {
    if (offset >= section.size) return nullptr;
    for (const FuncEntry& entry : functions_of(section)) {
        if (entry.offset == offset) return &entry;
    }
    return nullptr;
}

// Uses the section's own number and not its table position, so sorting the table does not disturb
// the addresses. Numbers outside the numbering are ignored.
void set_load_address(const SectionTableEntry& section, uint32_t address) {
    Registries& r = registries();
    if (section.number < r.section_addresses.size()) r.section_addresses[section.number] = address;
}

// Erases by address, whichever function is registered there, so an overlay has to leave before
// another one is loaded over the same addresses.
void erase_functions(const SectionTableEntry& section, uint32_t loaded_address) {
    for (const FuncEntry& entry : functions_of(section))
        loaded_functions().erase(loaded_address + entry.offset);
}

} // namespace
} // namespace tavrin

extern "C" {

uint32_t* tavrin_game_section_addresses = nullptr;

} // extern "C"

namespace tavrin {

void register_overlays(const SectionTableData& sections, const OverlaysByIndex& overlays) {
    Registries& r = registries();
    r.sections = sections.sections;
    r.section_count = sections.section_count;
    r.numbering_size = sections.numbering_size;
    r.overlays = overlays;
    r.section_addresses.assign(r.numbering_size, 0);
    // assign may have moved the buffer, so the published pointer is taken only after it.
    tavrin_game_section_addresses = r.section_addresses.data();
    // Positions in a previous table no longer apply; the map stays empty until init_overlays runs.
    r.section_by_rom.clear();
}

void register_patches(const char* data, size_t size, SectionTableEntry* sections, size_t count) {
    Registries& r = registries();
    // The patch bytes are copied, so the caller may release them afterwards. Null data gives an
    // empty copy whatever size says.
    r.patch_data.assign(data, data + (data ? size : 0));
    r.patch_sections = sections;
    r.patch_section_count = count;
    r.patch_section_by_rom.clear();
    r.patch_section_by_rom.reserve(static_cast<size_t>(
        std::ceil(static_cast<double>(count) / r.patch_section_by_rom.max_load_factor())));
    // Patch sections keep the order they were passed in. If two share a ROM address, the later
    // position replaces the earlier one.
    for (size_t i = 0; i < patch_sections().size(); ++i)
        r.patch_section_by_rom[r.patch_sections[i].rom_address] = i;
}

// Needs register_patches to have run, since exports are matched against the patch sections' link
// addresses. A section at 0x80400000 with a function at offset 0x20 answers an export at
// 0x80400020. The list ends at an entry with a null name, and an export that matches nothing is
// reported and skipped.
void register_patch_exports(const FunctionExport* exports) {
    std::unordered_map<uint32_t, tavrin_func_t*> by_address;
    for (const SectionTableEntry& section : patch_sections()) {
        for (const FuncEntry& entry : functions_of(section))
            by_address.emplace(section.vram + entry.offset, entry.function);
    }
    for (const FunctionExport* e = exports; e && e->name; ++e) {
        auto it = by_address.find(e->address);
        if (it == by_address.end()) {
            std::fprintf(stderr, "Patch export %s at 0x%08X names no patch function\n", e->name, e->address);
            continue;
        }
        register_base_export(e->name, it->second);
    }
}

// emplace keeps the first function registered under a name; a later registration of the same name
// has no effect.
void register_base_export(const std::string& name, tavrin_func_t* function) {
    registries().base_exports.emplace(name, function);
}

void register_base_export_with_mod(const std::string& name, func_with_mod_t* function) {
    registries().base_exports_with_mod.emplace(name, function);
}

void register_base_events(const char* const* names) {
    Registries& r = registries();
    // The list ends at a null pointer. Numbering goes on from earlier calls: after a first list of
    // two distinct names, the next list starts at 2.
    for (const char* const* n = names; n && *n; ++n) {
        r.base_events.emplace(*n, static_cast<int32_t>(r.base_event_count));
        ++r.base_event_count;
    }
}

void register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    Registries& r = registries();
    for (const ManualPatchSymbol* s = symbols; s && s->function; ++s) {
        // emplace fails when the address is taken, be it by this list or by an earlier call. Two
        // functions for one address would leave the lookup ambiguous, so this is fatal and not a
        // warning.
        if (!r.manual_patch_symbols.emplace(s->address, s->function).second) {
            std::printf("Duplicate manual patch symbol address: %08X\n", s->address);
            std::fflush(stdout);
            // The report names the place users and their bug reports have always seen.
            tavrin::diagnostics::fatal("Duplicate manual patch symbol address (syms.ld)!",
                                       "libtavrin/src/overlays", duplicate_symbol_report_line,
                                       "register_manual_patch_symbols");
        }
    }
}

tavrin_func_t* find_loaded_function(uint32_t vram) {
    return loaded_functions().find(vram);
}

tavrin_func_t* get_base_export(const std::string& name) {
    auto& m = registries().base_exports;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

func_with_mod_t* get_base_export_with_mod(const std::string& name) {
    auto& m = registries().base_exports_with_mod;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

// -1 marks an unknown name, because 0 is the number of the first event.
int32_t get_base_event_index(const std::string& name) {
    auto& m = registries().base_events;
    auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
}

size_t num_base_events() {
    return registries().base_events.size();
}

const std::unordered_map<uint32_t, size_t>& get_section_index_by_rom_map() {
    return registries().section_by_rom;
}

// 0xFFFFFFFF answers an index outside the table, and so any index while no table is registered.
uint32_t get_section_vram(size_t section_index) {
    auto sections = game_sections();
    return section_index < sections.size() ? sections[section_index].vram : 0xFFFFFFFFu;
}

std::span<const RelocEntry> get_section_relocs(size_t section_index) {
    auto sections = game_sections();
    if (section_index >= sections.size()) return {};
    return relocs_of(sections[section_index]);
}

// out is written only when the function returns true; on failure the caller's entry keeps its
// contents.
bool get_func_entry_by_section_index_function_offset(size_t section_index, uint32_t function_offset,
                                                     FuncEntry& out) {
    auto sections = game_sections();
    if (section_index >= sections.size()) return false;
    const FuncEntry* entry = find_entry(sections[section_index], function_offset);
    if (!entry) return false;
    out = *entry;
    return true;
}

tavrin_func_t* get_function_by_section_index_offset(size_t section_index, uint32_t function_offset) {
    FuncEntry entry{};
    if (get_func_entry_by_section_index_function_offset(section_index, function_offset, entry))
        return entry.function;
    // Reached only when no game section gave a match. The cast keeps the low 16 bits, so both
    // 0xFFFE and a sign-extended -2 select the manual patch symbols. For these, function_offset is
    // a full address and not an offset into a section.
    if (static_cast<uint16_t>(section_index) == 0xFFFE && is_manual_patch_symbol(function_offset)) {
        auto& m = registries().manual_patch_symbols;
        auto it = m.find(function_offset);
        if (it != m.end()) return it->second;
    }
    return nullptr;
}

tavrin_func_t* get_function_by_section_rom_vram(uint32_t rom, uint32_t vram) {
    auto& by_rom = registries().section_by_rom;
    auto it = by_rom.find(rom);
    if (it == by_rom.end()) return nullptr;
    auto sections = game_sections();
    if (it->second >= sections.size()) return nullptr;
    const SectionTableEntry& section = sections[it->second];
    // An address below the section wraps: 0x80000FF0 - 0x80001000 is 0xFFFFFFF0, which find_entry
    // turns down as past the section's size.
    const FuncEntry* entry = find_entry(section, vram - section.vram);
    return entry ? entry->function : nullptr;
}

// Joins the two tables on the function pointer. Patch functions are indexed first, then each game
// function is looked up among them. The result maps a function present in both to its patch
// section index and its position in that section's function list; a pointer listed more than once
// keeps its first position.
std::unordered_map<tavrin_func_t*, std::pair<size_t, size_t>> get_base_patched_functions() {
    std::unordered_map<tavrin_func_t*, std::pair<size_t, size_t>> patch_functions;
    auto patches = patch_sections();
    for (size_t s = 0; s < patches.size(); ++s) {
        auto functions = functions_of(patches[s]);
        for (size_t f = 0; f < functions.size(); ++f)
            patch_functions.emplace(functions[f].function, std::pair{s, f});
    }
    std::unordered_map<tavrin_func_t*, std::pair<size_t, size_t>> result;
    if (patch_functions.empty()) return result;
    for (const SectionTableEntry& section : game_sections()) {
        for (const FuncEntry& entry : functions_of(section)) {
            auto it = patch_functions.find(entry.function);
            if (it != patch_functions.end()) result.emplace(it->first, it->second);
        }
    }
    return result;
}

const std::unordered_map<uint32_t, size_t>& get_patch_section_index_by_rom_map() {
    return registries().patch_section_by_rom;
}

uint32_t get_patch_section_vram(size_t section_index) {
    auto sections = patch_sections();
    return section_index < sections.size() ? sections[section_index].vram : 0xFFFFFFFFu;
}

uint32_t get_patch_section_rom(size_t section_index) {
    auto sections = patch_sections();
    return section_index < sections.size() ? sections[section_index].rom_address : 0xFFFFFFFFu;
}

// function_index counts entries in the section's function list, unlike the byte offset that
// get_patch_func_entry_by_offset takes.
tavrin_func_t* get_patch_section_function(size_t section_index, size_t function_index) {
    auto sections = patch_sections();
    if (section_index >= sections.size()) return nullptr;
    auto functions = functions_of(sections[section_index]);
    return function_index < functions.size() ? functions[function_index].function : nullptr;
}

bool get_patch_func_entry_by_index(size_t section_index, size_t function_index, FuncEntry& out) {
    auto sections = patch_sections();
    if (section_index >= sections.size()) return false;
    auto functions = functions_of(sections[section_index]);
    if (function_index >= functions.size()) return false;
    out = functions[function_index];
    return true;
}

bool get_patch_func_entry_by_offset(size_t section_index, uint32_t function_offset, FuncEntry& out) {
    auto sections = patch_sections();
    if (section_index >= sections.size()) return false;
    const FuncEntry* entry = find_entry(sections[section_index], function_offset);
    if (!entry) return false;
    out = *entry;
    return true;
}

std::span<const RelocEntry> get_patch_section_relocs(size_t section_index) {
    auto sections = patch_sections();
    if (section_index >= sections.size()) return {};
    return relocs_of(sections[section_index]);
}

std::span<const char> get_patch_data() {
    return registries().patch_data;
}

// The pointer holds until register_overlays or reset_section_registries replaces the buffer;
// init_overlays only rewrites the values in it.
uint32_t* game_section_addresses() {
    return registries().section_addresses.data();
}

std::span<const LoadedSection> loaded_sections() {
    return registries().loaded_sections;
}

void init_overlays() {
    Registries& r = registries();
    // Both the map and the list start empty: records of an earlier, failed boot attempt
    // must not outlive it.
    loaded_functions().clear();
    r.loaded_sections.clear();
    // Filling in place keeps the buffer, and with it the pointer published at registration.
    std::fill(r.section_addresses.begin(), r.section_addresses.end(), 0u);

    auto sections = game_sections();
    // load_overlays searches this order by bisection. The sort rearranges the registered array
    // itself, so positions taken from it before this point no longer hold.
    std::sort(sections.begin(), sections.end(), [](const SectionTableEntry& a, const SectionTableEntry& b) {
        return a.rom_address < b.rom_address;
    });
    size_t function_count = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        // Until a section is loaded somewhere, its address is the one it was linked for.
        set_load_address(sections[i], sections[i].vram);
        r.section_by_rom[sections[i].rom_address] = i;
        function_count += functions_of(sections[i]).size();
    }
    // Makes room for the functions of all game sections at once. None of them enters the map here;
    // that is left to load_overlay.
    loaded_functions().reserve(function_count);

    for (const SectionTableEntry& section : patch_sections()) {
        for (const FuncEntry& entry : functions_of(section)) {
            const uint32_t vram = section.vram + entry.offset;
            // The map was cleared above and holds only patch functions so far, so an address
            // already present belongs to an earlier patch entry, which is kept.
            if (!loaded_functions().contains(vram)) loaded_functions().insert_or_assign(vram, entry.function);
        }
    }
}

void load_overlays(uint32_t rom, uint32_t ram, uint32_t size) {
    auto sections = game_sections();
    // In 32 bits, a range that reaches the top of the address space would wrap to an end below its
    // start.
    const uint64_t rom_end = static_cast<uint64_t>(rom) + size;
    auto first = std::partition_point(sections.begin(), sections.end(),
                                      [rom](const SectionTableEntry& s) { return s.rom_address < rom; });
    // Takes only sections that end within the range. For rom 0x1000 and size 0x300, a section at
    // 0x1000 of size 0x200 ends at 0x1200 and is loaded, while its neighbour at 0x1200 of the same
    // size ends at 0x1400, past 0x1300, and is left out. The bisection relies on section ends
    // rising along with their starts.
    auto last = std::partition_point(first, sections.end(), [rom_end](const SectionTableEntry& s) {
        return static_cast<uint64_t>(s.rom_address) + s.size <= rom_end;
    });
    for (auto it = first; it != last; ++it) {
        // Keeps the ROM spacing in memory: with ram 0x80200000, a section 0x100 bytes after rom is
        // loaded at 0x80200100.
        load_overlay(static_cast<size_t>(it - sections.begin()), ram + (it->rom_address - rom));
    }
}

// Enters the functions first, replacing what the map held at those addresses, and then records the
// load. It does not look for an earlier record of the same section; load_overlay_by_index unloads
// that one before it calls here.
void load_overlay(size_t section_index, uint32_t loaded_address) {
    auto sections = game_sections();
    if (section_index >= sections.size()) return;
    Registries& r = registries();
    const SectionTableEntry& section = sections[section_index];
    for (const FuncEntry& entry : functions_of(section)) {
        loaded_functions().insert_or_assign(loaded_address + entry.offset, entry.function);
    }
    r.loaded_sections.push_back(LoadedSection{loaded_address, section_index});
    set_load_address(section, loaded_address);
}

void unload_overlays(uint32_t ram, uint32_t size) {
    // An empty range covers no section.
    if (size == 0) return;
    Registries& r = registries();
    auto sections = game_sections();
    const uint64_t range_start = ram;
    const uint64_t range_end = range_start + size;
    auto& list = r.loaded_sections;
    // i advances only past records that are kept, because erasing one moves the next record into
    // position i.
    for (size_t i = 0; i < list.size();) {
        const SectionTableEntry& section = sections[list[i].section_index];
        const uint64_t load = list[i].loaded_address;
        const uint64_t load_end = load + section.size;
        // Half-open ranges: a range that ends where the section starts is outside it.
        if (range_start >= load_end || range_end <= load) {
            ++i;
            continue;
        }
        // The range must cover the whole section. For a section loaded at 0x80200000 with size
        // 0x1000, a range that starts at 0x80200800 would leave its first half behind, so the
        // process ends.
        if (load < range_start || range_end < load_end) {
            std::fprintf(stderr,
                         "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                         "  unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                         section.rom_address, section.size, list[i].loaded_address, ram, size);
            std::fflush(stderr);
            std::exit(1);
        }
        erase_functions(section, list[i].loaded_address);
        // Back to the link address, the same state init_overlays gives a section that is not
        // loaded.
        set_load_address(section, section.vram);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

namespace {
// Section-table position of an overlay number, or -1.
int64_t overlay_position(uint32_t overlay_number) {
    const OverlaysByIndex& overlays = registries().overlays;
    if (overlays.table == nullptr || overlay_number >= overlays.length) return -1;
    const int32_t position = overlays.table[overlay_number];
    // Negative entries name no section, and a position past the table is refused as well, so
    // callers can index the table without another check. Positions are applied to the table in its
    // sorted order.
    if (position < 0 || static_cast<size_t>(position) >= game_sections().size()) return -1;
    return position;
}
} // namespace

void unload_overlay_by_index(uint32_t overlay_number) {
    const int64_t position = overlay_position(overlay_number);
    if (position < 0) return;
    Registries& r = registries();
    auto& list = r.loaded_sections;
    auto it = std::find_if(list.begin(), list.end(), [position](const LoadedSection& s) {
        return s.section_index == static_cast<size_t>(position);
    });
    if (it == list.end()) return;
    const SectionTableEntry& section = game_sections()[static_cast<size_t>(position)];
    // The record supplies the address the functions were loaded at, so it has to survive until
    // they are erased.
    erase_functions(section, it->loaded_address);
    set_load_address(section, section.vram);
    list.erase(it);
}

void load_overlay_by_index(uint32_t overlay_number, uint32_t loaded_address) {
    const int64_t position = overlay_position(overlay_number);
    if (position < 0) return;
    // A reload moves the overlay: its functions leave their old addresses first.
    unload_overlay_by_index(overlay_number);
    load_overlay(static_cast<size_t>(position), loaded_address);
}

// Writes the bytes kept by register_patches to guest memory at vram. Patch functions enter the map
// separately, in init_overlays.
void load_patch_data(uint8_t* rdram, uint32_t vram) {
    auto data = get_patch_data();
    copy_to_guest(rdram, vram, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void reset_section_registries() {
    // This drops exports, events and manual patch symbols along with the sections, so all of them
    // have to be registered again. It also frees the address buffer, which is why the published
    // pointer is set to null below.
    registries() = Registries{};
    loaded_functions().clear();
    tavrin_game_section_addresses = nullptr;
}

} // namespace tavrin
