// Reading and writing a code mod's symbol file ("mod_syms.bin"), which describes the
// sections, functions, relocations, imports, exports, events, replacements and hooks
// of the mod's code blob ("mod_binary.bin").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "VXATavrin/context.hpp"

namespace VXATavrin {

enum class ModSymbolsError {
    Good = 0,
    NotASymbolFile = 1,
    UnknownSymbolFileVersion = 2,
    CorruptSymbolFile = 3,
    FunctionOutOfBounds = 4,
};

const char* mod_symbols_error_name(ModSymbolsError error);

inline constexpr char mod_symbols_magic[8] = {'V', 'X', 'A', 'T', 'S', 'Y', 'M', 'S'};
inline constexpr uint32_t mod_symbols_version = 1;

// Record sizes of the file format, in bytes.
namespace mod_symbols_layout {
inline constexpr size_t header = 52;
inline constexpr size_t section = 28;
inline constexpr size_t function = 8;
inline constexpr size_t reloc = 16;
inline constexpr size_t dependency = 12;
inline constexpr size_t import = 12;
inline constexpr size_t dependency_event = 12;
inline constexpr size_t replacement = 16;
inline constexpr size_t export_ = 12;
inline constexpr size_t callback = 8;
inline constexpr size_t event = 8;
inline constexpr size_t hook = 16;

// Target section keys of relocation records.
inline constexpr uint32_t event_key = 0xFFFFFFFD;
inline constexpr uint32_t import_key = 0xFFFFFFFE;
inline constexpr uint32_t local_key_bit = 0x80000000;
} // namespace mod_symbols_layout

// Fills `out` from a symbol file and its code blob. `game_sections_by_vrom` maps the image
// address of each of the game's code sections to its section index. On any result but
// Good, `out` is a freshly constructed Context. Diagnostics go to standard output.
ModSymbolsError parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_blob,
                                  const std::unordered_map<uint32_t, uint16_t>& game_sections_by_vrom,
                                  Context& out);

// Serialises a Context (with `section_function_indices` filled) into the version-1 format.
// Returns an empty vector on an internal error (printed to standard output).
std::vector<uint8_t> write_mod_symbols(const Context& context);

// True when `data` begins with the symbol file magic.
bool is_mod_symbol_file(std::span<const uint8_t> data);

} // namespace VXATavrin
