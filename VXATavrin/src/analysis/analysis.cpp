/*
 * Simulates a function's instructions in the order given, without following branches, to find the
 * jump tables behind its jr instructions. scan_function owns the register and stack-slot records
 * and passes them to track_instruction, which adds a table when a jr uses a value loaded through a
 * tracked address. After that pass, addresses reached through the GOT are completed, the tables
 * are sorted, and their words are read from the code blob until one is not an instruction address
 * of the function. A table that yields no entry fails the whole scan.
 */
#include "VXATavrin/analysis.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

namespace VXATavrin {

namespace {

constexpr uint32_t reg_gp = 28;
constexpr uint32_t reg_sp = 29;
constexpr uint32_t reg_ra = 31;

// Where the bytes of console address `vram` are in the blob: through the section that holds
// the address when there is one (sections need not be laid out in the blob at the distances
// of their addresses), else at the function's own distance between address and offset.
// `limit` is the first address past the bytes that mapping covers.
struct BlobWindow {
    uint64_t rom = 0;   // blob offset of `vram`
    uint64_t limit = 0; // addresses at and past this are not covered
    bool valid = false;
};

// A section that holds the address settles the answer: when the blob ends before those bytes, the
// result is invalid and the function's own distance is not tried. For a section at 0x80001000 with
// rom_offset 0x400 and size 0x200, address 0x80001010 gives rom 0x410 and limit 0x80001200. The
// limit also stops at the end of the blob, so reads below it stay inside code_bytes.
BlobWindow window_for(const Context& context, const Function& function, uint32_t vram) {
    const uint64_t blob_size = context.code_bytes.size();
    for (const Section& s : context.sections) {
        if (s.size != 0 && vram >= s.vram && uint64_t{vram} < uint64_t{s.vram} + s.size) {
            const uint64_t rom = uint64_t{s.rom_offset} + (vram - s.vram);
            const uint64_t section_end_rom = std::min<uint64_t>(uint64_t{s.rom_offset} + s.size, blob_size);
            if (rom >= section_end_rom) {
                return {};
            }
            return {rom, uint64_t{vram} + (section_end_rom - rom), true};
        }
    }
    // Signed 64-bit arithmetic, because an address below the function can map to before the start
    // of the blob; that shows up as a negative value instead of wrapping to a large offset.
    const int64_t rom = int64_t{function.rom} + int64_t{vram} - int64_t{function.vram};
    if (rom < 0 || static_cast<uint64_t>(rom) >= blob_size) {
        return {};
    }
    return {static_cast<uint64_t>(rom), uint64_t{vram} + (blob_size - static_cast<uint64_t>(rom)), true};
}

// Big-endian word of the blob at `offset`; the caller checked that it fits.
uint32_t blob_word(const Context& context, uint64_t offset) {
    const uint8_t* p = context.code_bytes.data() + offset;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool read_word(const Context& context, const Function& function, uint32_t vram, uint32_t& word) {
    const BlobWindow w = window_for(context, function, vram);
    // The limit is compared with the end of the word, so a word that is cut off by the section or
    // blob end is refused as a whole.
    if (!w.valid || w.limit < uint64_t{vram} + 4) {
        return false;
    }
    word = blob_word(context, w.rom);
    return true;
}

// Must pass before stack_slot is called: that function divides the offset by 4 for an index, so a
// negative offset would become a huge one and an unaligned offset would share its neighbour's
// slot.
bool check_stack_offset(int32_t offset, const char* op, const char* direction) {
    if (offset % 4 != 0) {
        fmt::print(stderr, "Invalid alignment on offset for {} {} stack: {}\n", op, direction, offset);
        return false;
    }
    if (offset < 0) {
        fmt::print(stderr, "Negative offset for {} {} stack: {}\n", op, direction, offset);
        return false;
    }
    return true;
}

// Slots are keyed by the offset in the instruction, one per word, so offset 16 is slot 4. Growing
// the vector invalidates references from earlier calls. A slot that was not stored to yields an
// empty record.
RegisterTrack& stack_slot(std::vector<RegisterTrack>& slots, int32_t offset) {
    const size_t index = static_cast<size_t>(offset) / 4;
    if (slots.size() <= index) {
        slots.resize(index + 1);
    }
    return slots[index];
}

} // namespace

// Updates the records for one instruction; the calls must follow instruction order, since each
// builds on the state left by the last. False means a stack offset was rejected. An unknown value
// is not an error: its record is just emptied.
bool track_instruction(const Instruction& instr, std::vector<JumpTable>& tables, RegisterTracks& registers,
                       std::vector<RegisterTrack>& stack_slots, bool section_has_got) {
    const uint32_t rs = instr.rs();
    const uint32_t rt = instr.rt();
    const uint32_t rd = instr.rd();
    const uint16_t imm = instr.imm16();
    switch (instr.id) {
    case InstrId::lui:
        registers[rt] = RegisterTrack{};
        registers[rt].lui_value = uint32_t{imm} << 16;
        registers[rt].has_lui = true;
        break;
    case InstrId::addiu: {
        // Copied first because rt may be the same register as rs. One addiu is folded into a
        // record; a second makes the value unknown.
        RegisterTrack track = registers[rs];
        if (!track.has_addiu) {
            track.addiu_value = instr.simm16();
            track.has_addiu = true;
        } else {
            track = RegisterTrack{};
        }
        registers[rt] = track;
        break;
    }
    case InstrId::addu: {
        const RegisterTrack& a = registers[rs];
        const RegisterTrack& b = registers[rt];
        uint32_t base = 0;
        uint32_t addend = 0;
        // Decides which operand is the table base and which the index. A GOT value on one side
        // wins over a lui. Between them comes the addition of gp to a word loaded from a GOT
        // table: the sum is still that table's case target, so its load record is carried over
        // unchanged.
        if (a.from_got != b.from_got) {
            base = a.from_got ? rs : rt;
            addend = a.from_got ? rt : rs;
        } else if ((rs == reg_gp || rt == reg_gp) && a.has_got_loaded != b.has_got_loaded) {
            registers[rd] = a.has_got_loaded ? a : b;
            break;
        } else if (a.has_lui != b.has_lui) {
            base = a.has_lui ? rs : rt;
            addend = a.has_lui ? rt : rs;
        } else {
            registers[rd] = RegisterTrack{};
            break;
        }
        RegisterTrack track = registers[base];
        track.add_vram = instr.vram;
        track.addend_reg = static_cast<uint8_t>(addend);
        track.has_addend = true;
        registers[rd] = track;
        break;
    }
    case InstrId::or_:
    case InstrId::daddu:
        if (rs == 0) {
            registers[rd] = registers[rt];
        } else if (rt == 0) {
            registers[rd] = registers[rs];
        } else {
            registers[rd] = RegisterTrack{};
        }
        break;
    case InstrId::lw:
        if (rs == reg_sp) {
            if (!check_stack_offset(instr.simm16(), "lw", "from")) {
                return false;
            }
            registers[rt] = stack_slot(stack_slots, instr.simm16());
        } else {
            const RegisterTrack base = registers[rs];
            RegisterTrack track{};
            if (base.has_lui && base.has_addend) {
                bool known = true;
                uint32_t address = 0;
                // The low half of the table address comes either from an earlier addiu or from the
                // load itself; when both contribute, the address is treated as unknown. With lui
                // 0x8002 and a load offset of -0x7F00, the table is at 0x80020000 - 0x7F00 =
                // 0x80018100.
                if (imm == 0) {
                    address = base.lui_value + static_cast<uint32_t>(base.addiu_value);
                } else if (!base.has_addiu) {
                    address = base.lui_value + static_cast<uint32_t>(instr.simm16());
                } else {
                    known = false;
                }
                if (known) {
                    track.has_loaded = true;
                    track.loaded_load_vram = instr.vram;
                    track.loaded_address = address;
                    track.loaded_addend_reg = base.addend_reg;
                    track.loaded_add_vram = base.add_vram;
                }
            } else if (base.from_got && base.has_addend) {
                track.has_got_loaded = true;
                track.loaded_load_vram = instr.vram;
                // Just the low part of the address for now; scan_function adds the GOT word and
                // the section address once the whole function has been tracked.
                track.loaded_address = imm;
                track.loaded_addend_reg = base.addend_reg;
                track.loaded_add_vram = base.add_vram;
                track.got_offset = base.got_offset;
            } else if (rs == reg_gp && section_has_got) {
                track.from_got = true;
                track.got_offset = imm;
            }
            registers[rt] = track;
        }
        break;
    case InstrId::sw:
        if (rs == reg_sp) {
            if (!check_stack_offset(instr.simm16(), "sw", "to")) {
                return false;
            }
            stack_slot(stack_slots, instr.simm16()) = registers[rt];
        }
        break;
    case InstrId::jr:
        if (rs != reg_ra) {
            const RegisterTrack& track = registers[rs];
            if (track.has_loaded || track.has_got_loaded) {
                JumpTable table;
                table.vram = track.loaded_address;
                table.addend_reg = track.loaded_addend_reg;
                table.load_vram = track.loaded_load_vram;
                table.add_vram = track.loaded_add_vram;
                table.jr_vram = instr.vram;
                // The presence of got_offset is what later marks a table as needing the GOT
                // corrections, so directly addressed tables leave it unset.
                if (!track.has_loaded) {
                    table.got_offset = track.got_offset;
                }
                tables.push_back(std::move(table));
            }
        }
        break;
    default:
        if (instr.writes_rd()) {
            registers[rd] = RegisterTrack{};
        }
        if (instr.writes_rt()) {
            registers[rt] = RegisterTrack{};
        }
        break;
    }
    // Register 0 never holds anything.
    registers[0] = RegisterTrack{};
    return true;
}

bool scan_function(const Context& context, const Function& function,
                   std::span<const Instruction> instructions, std::vector<JumpTable>& tables) {
    tables.clear();
    const Section* section = function.section_index < context.sections.size()
                                 ? &context.sections[function.section_index]
                                 : nullptr;
    const bool has_got = section != nullptr && section->got_vram.has_value();

    RegisterTracks registers{};
    std::vector<RegisterTrack> stack_slots;
    for (const Instruction& instr : instructions) {
        if (!track_instruction(instr, tables, registers, stack_slots, has_got)) {
            return false;
        }
    }
    if (tables.empty()) {
        return true;
    }

    if (has_got) {
        for (JumpTable& table : tables) {
            if (!table.got_offset) {
                continue;
            }
            uint32_t entry = 0;
            const uint32_t got_entry = *section->got_vram + *table.got_offset;
            if (!read_word(context, function, got_entry, entry)) {
                fmt::print(stdout,
                           "Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n",
                           table.vram, table.jr_vram);
                return false;
            }
            // Needs to happen before the sort, since it changes the addresses that the order and
            // the table ends are taken from.
            table.vram += entry + section->vram;
        }
    }

    std::sort(tables.begin(), tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });

    const uint64_t function_end = uint64_t{function.vram} + 4 * uint64_t{function.words.size()};
    for (size_t t = 0; t < tables.size(); t++) {
        JumpTable& table = tables[t];
        // A table cannot run into the one that follows it in address order. The last table has no
        // such neighbour and is bounded by the window and by its first foreign word.
        const uint64_t end = t + 1 < tables.size() ? uint64_t{tables[t + 1].vram} : 0xFFFFFFFFull;
        table.section_index = function.section_index;
        const BlobWindow window = window_for(context, function, table.vram);
        table.rom_offset =
            window.valid ? static_cast<uint32_t>(window.rom) : function.rom + (table.vram - function.vram);
        // Words of a GOT table are offsets from the GOT and wrap modulo 2^32: with the GOT at
        // 0x80105000, the word 0xFFFFC040 gives the target 0x80101040.
        const uint32_t got_add = has_got && table.got_offset ? *section->got_vram : 0;
        if (window.valid) {
            for (uint64_t a = table.vram; a < end && a + 4 <= window.limit; a += 4) {
                const uint32_t target = blob_word(context, window.rom + (a - table.vram)) + got_add;
                // Only the function's own instruction addresses are case targets.
                if (target < function.vram || target >= function_end || (target - function.vram) % 4 != 0) {
                    break;
                }
                table.entries.push_back(target);
            }
        }
        if (table.entries.empty()) {
            fmt::print(stdout,
                       "Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n",
                       table.vram, table.jr_vram);
            return false;
        }
    }
    return true;
}

} // namespace VXATavrin
