// A mod's symbol file with its code blob. The input is a 4-byte little-endian length of
// the symbol file, the symbol file, then the code blob.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "VXATavrin/mod_symbols.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t symbols = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 |
                           static_cast<size_t>(data[2]) << 16 | static_cast<size_t>(data[3]) << 24;
    if (symbols > size - 4) return 0;
    const std::span<const uint8_t> symbol_file(data + 4, symbols);
    const std::span<const uint8_t> code(data + 4 + symbols, size - 4 - symbols);
    static const std::unordered_map<uint32_t, uint16_t> game_sections = {{0x1000, 0}, {0x20000, 1}};
    VXATavrin::Context context;
    VXATavrin::parse_mod_symbols(symbol_file, code, game_sections, context);
    return 0;
}
