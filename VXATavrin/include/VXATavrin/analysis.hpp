// Function analysis: one forward pass over a function's decoded instructions that finds its
// jump tables (a code address loaded from a table and jumped to through jr), followed by the
// sizing of each table from the code blob.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "VXATavrin/context.hpp"
#include "VXATavrin/decoder.hpp"

namespace VXATavrin {

// One recognised `jr` through a table of code addresses.
struct JumpTable {
    uint32_t vram = 0;       // console address of the table's first word
    uint32_t addend_reg = 0; // the register added to the table base (the scaled index)
    uint32_t rom_offset = 0; // offset of the table in the code blob
    uint32_t load_vram = 0;  // the load that reads the table entry
    uint32_t add_vram = 0;   // the addu that adds the index register to the table base
    uint32_t jr_vram = 0;    // the jr
    uint16_t section_index = 0;
    std::optional<uint32_t> got_offset; // set when the table address came from the GOT
    std::vector<uint32_t> entries;      // target of each case, in table order

    bool operator==(const JumpTable&) const = default;
};

// What is known about the value of one register or stack slot. All zero/false: nothing.
struct RegisterTrack {
    uint32_t lui_value = 0;
    int32_t addiu_value = 0;
    uint32_t add_vram = 0;
    uint8_t addend_reg = 0;
    uint32_t got_offset = 0;
    bool has_lui = false;
    bool has_addiu = false;
    bool has_addend = false;
    bool from_got = false;
    uint32_t loaded_load_vram = 0;
    uint32_t loaded_add_vram = 0;
    uint32_t loaded_address = 0;
    uint8_t loaded_addend_reg = 0;
    bool has_loaded = false;
    bool has_got_loaded = false;
};

using RegisterTracks = std::array<RegisterTrack, 32>;

// One step of the pass. False (message printed on standard error) for a stack access
// through sp with an unaligned or negative offset.
bool track_instruction(const Instruction& instr, std::vector<JumpTable>& tables, RegisterTracks& registers,
                       std::vector<RegisterTrack>& stack_slots, bool section_has_got);

// Finds and sizes the jump tables of `function`. `instructions` are its decoded words.
// False on the first error (message already printed); `tables` is then unusable. On success
// the tables are sorted by vram and every table has at least one entry.
bool scan_function(const Context& context, const Function& function,
                   std::span<const Instruction> instructions, std::vector<JumpTable>& tables);

} // namespace VXATavrin
