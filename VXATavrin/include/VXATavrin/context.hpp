// The translator's model of one blob of MIPS code: sections, relocations, functions,
// imports, exports, events, replacements and hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace VXATavrin {

// Special values of a relocation's target section.
inline constexpr uint16_t event_section_index = 0xFFFC;    // symbol index: position in declared_events
inline constexpr uint16_t import_section_index = 0xFFFD;   // symbol index: position in imports
inline constexpr uint16_t absolute_section_index = 0xFFFE; // absolute symbol; never valid in a symbol file

// MIPS ELF relocation type numbers.
inline constexpr uint8_t reloc_mips_32 = 2;
inline constexpr uint8_t reloc_mips_26 = 4;
inline constexpr uint8_t reloc_mips_hi16 = 5;
inline constexpr uint8_t reloc_mips_lo16 = 6;

struct Reloc {
    uint32_t address = 0;               // console address of the relocated word (section vram + offset)
    uint32_t target_section_offset = 0; // offset inside the target section; 0 for imports and events
    uint32_t symbol_index = 0;          // import or event index for those targets, else 0
    uint16_t target_section = 0;
    uint8_t type = 0;
    bool reference_symbol = false; // target lies outside the blob

    bool operator==(const Reloc&) const = default;
};

struct Section {
    uint32_t rom_offset = 0; // offset of the contents in the code blob
    uint32_t vram = 0;       // console address the section was linked at
    uint32_t size = 0;       // bytes of contents
    uint32_t bss_size = 0;   // zero-filled bytes following the contents in memory
    std::vector<Reloc> relocs;
    std::string name;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
    std::optional<uint32_t> got_vram;
};

struct Function {
    uint32_t vram = 0;
    uint32_t rom = 0;            // offset of the first instruction word in the code blob
    std::vector<uint32_t> words; // instruction words as stored in the blob (console byte order)
    std::string name;            // export name of a mod function; empty when not exported
    uint16_t section_index = 0;
    bool empty_body = false;
    std::unordered_map<int32_t, std::string> inserted_text;
};

struct ReferenceSection {
    uint32_t vrom = 0;
    uint32_t ram_addr = 0;
    uint32_t size = 0;
    bool relocatable = false;
};

struct ReferenceSymbol {
    std::string name;
    uint16_t section_index = 0;
    uint32_t section_offset = 0;
    bool is_function = false;
};

using EventSymbol = ReferenceSymbol;

struct ImportSymbol {
    std::string name;
    uint16_t section_index = import_section_index;
    uint32_t section_offset = 0;
    bool is_function = true;
    size_t dependency_index = 0;
};

struct DependencyEventRef {
    size_t dependency_index = 0;
    std::string event_name;
};

struct EventCallback {
    size_t function_index = 0;
    size_t dependency_event_index = 0;
};

// Replacements and hooks keep the symbol file's layout: four 32-bit words.
struct Replacement {
    uint32_t function_index = 0;
    uint32_t original_section_vrom = 0;
    uint32_t original_vram = 0;
    uint32_t flags = 0;

    bool operator==(const Replacement&) const = default;
};

struct HookDefinition {
    uint32_t function_index = 0;
    uint32_t original_section_vrom = 0;
    uint32_t original_vram = 0;
    uint32_t flags = 0; // bit 0: run at the function's return instead of its entry

    bool operator==(const HookDefinition&) const = default;
};

static_assert(sizeof(Replacement) == 16 && sizeof(HookDefinition) == 16);

struct SymbolReference {
    uint16_t section_index = 0;
    size_t symbol_index = 0;
};

class Context {
public:
    std::vector<ReferenceSection> original_sections;
    std::vector<ReferenceSymbol> original_symbols;
    std::unordered_map<std::string, SymbolReference> symbols_by_name;
    bool original_sections_relocatable = false;

    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<size_t>> section_function_indices;
    std::unordered_map<uint32_t, std::vector<size_t>> vram_function_indices;
    std::unordered_map<uint16_t, uint16_t> section_redirects;
    std::vector<uint8_t> code_bytes;
    bool skip_call_offset_check = true;
    bool call_through_lookup_only = false;

    std::vector<std::string> dependencies;
    std::unordered_map<std::string, size_t> dependency_indices_by_name;
    std::vector<ImportSymbol> imports;
    std::vector<DependencyEventRef> dependency_event_refs;
    std::vector<std::unordered_map<std::string, size_t>> dependency_event_indices;
    std::vector<std::unordered_map<std::string, size_t>> dependency_import_indices;
    std::vector<Replacement> replacement_definitions;
    std::vector<size_t> export_function_indices;
    std::vector<EventCallback> event_callbacks;
    std::vector<EventSymbol> declared_events;
    std::vector<HookDefinition> hook_definitions;
    bool emit_trace_entries = false;

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    // Moving leaves the source as a freshly constructed Context.
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    ~Context() = default;

    void swap(Context& other) noexcept;

    // Appends a dependency (mod id) unless it is already known; returns its index.
    size_t add_dependency(const std::string& id);

    // The caller guarantees dependency_index < number of dependencies.
    void add_import_symbol(const std::string& name, size_t dependency_index);
    // False, with nothing changed, when the dependency index is out of range.
    bool add_dependency_event(const std::string& name, size_t dependency_index, size_t& event_index);
    bool add_event_callback(size_t dependency_event_index, size_t function_index);
    void add_declared_event(const std::string& name);
    HookDefinition& add_hook_definition();
};

// Dependency ids with a fixed meaning.
inline constexpr const char* self_dependency_id = ".";
inline constexpr const char* base_program_dependency_id = "*";

} // namespace VXATavrin
