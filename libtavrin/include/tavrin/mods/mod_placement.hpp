#pragma once
// Placing a code mod's sections in guest memory and applying its data relocations: the two
// halves of the placement step of reading a mod's symbols (ModContext::load_mod_symbols).
#include <cstdint>
#include <span>
#include <vector>

#include "VXATavrin/context.hpp"

namespace tavrin::mods {

// Copies each section that is not fixed from the blob to guest memory from `load_address`
// on (console address XOR 3 per byte), zero-fills its bss, and moves on to the end rounded
// up to 16 bytes plus a gap of 0x400; a fixed section keeps its own address. `addresses`
// gets each section's address, `out_size` the bytes taken from `load_address` (gaps
// included). False, with nothing written for that section, when a section would pass the
// guest memory the runtime maps.
bool place_mod_sections(uint8_t* rdram, const VXATavrin::Context& symbols, std::span<const uint8_t> blob,
                        uint32_t load_address, std::vector<uint32_t>& addresses, uint32_t& out_size);

// Adds to each word of a 32-bit data relocation into the mod's own sections how far its
// target section moved. False at a target past the section count or a word outside guest
// memory (the relocations before it stay applied).
bool apply_mod_data_relocations(uint8_t* rdram, const VXATavrin::Context& symbols,
                                const std::vector<uint32_t>& addresses);

} // namespace tavrin::mods
