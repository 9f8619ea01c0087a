// Hand assembly of MIPS words and hand-built Contexts for translation tests.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "VXATavrin/context.hpp"

namespace vxa_test {

namespace mips {

// Encodes MIPS instructions as 32-bit values and assembles them into a Context that the translator
// can read. The encoders take operands in assembly order and hand them to r_type, i_type or
// regimm, or shift the fields themselves. ModBuilder then places the words: a section must be
// added before its functions, words or relocations, because those calls look it up by index. Each
// function word is kept twice, as big-endian bytes in the blob and in the function's own list
// through stored(), and both copies must agree.
enum Reg : uint32_t {
    zero = 0,
    at = 1,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    a3 = 7,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    t9 = 25,
    gp = 28,
    sp = 29,
    fp = 30,
    ra = 31,
};

// Fields are ORed in without masking, so a register or shift above 31 would spill into its
// neighbour. Example: addu(a0, v1, a0) has rs 3, rt 4, rd 4 and gives 0x00642021.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The immediate is cut to 16 bits, which keeps a negative value from overwriting the register
// fields: lw(a0, -8, sp) ends in 0xFFF8 and gives 0x8FA4FFF8. A value that does not fit is
// truncated silently.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// Branch from `at` to `target`.
constexpr int32_t offset(uint32_t at, uint32_t target) {
    // Counts in words from the delay slot, not from the branch. The subtraction wraps as unsigned
    // and the cast restores the sign, so going back from 0x81000010 to 0x81000000 gives -20 >> 2 =
    // -5.
    return static_cast<int32_t>(target - (at + 4)) >> 2;
}

// The zero word is sll zero, zero, 0, so zero-filled blob space also reads as nops.
constexpr uint32_t nop() {
    return 0;
}
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) {
    return r_type(0, rt, rd, sa, 0x00);
}
constexpr uint32_t jr(uint32_t rs) {
    return r_type(rs, 0, 0, 0, 0x08);
}
// rd receives the return address and must be given explicitly; ra is not assumed.
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) {
    return r_type(rs, 0, rd, 0, 0x09);
}
constexpr uint32_t syscall() {
    return 0x0000000C;
}
// The code goes in from bit 16 up, whereas teq places its code from bit 6. The trailing underscore
// avoids the C++ keyword, as in or_.
constexpr uint32_t break_(uint32_t code) {
    return (code << 16) | 0x0D;
}
constexpr uint32_t sync_() {
    return 0x0000000F;
}
constexpr uint32_t mult(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0, 0x18);
}
constexpr uint32_t div(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0, 0x1A);
}
constexpr uint32_t mflo(uint32_t rd) {
    return r_type(0, 0, rd, 0, 0x12);
}
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x21);
}
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x23);
}
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x25);
}
constexpr uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x2A);
}
constexpr uint32_t tge(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0, 0x30);
}
constexpr uint32_t tgeu(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0, 0x31);
}
constexpr uint32_t tlt(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0, 0x32);
}
constexpr uint32_t tltu(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0, 0x33);
}
constexpr uint32_t teq(uint32_t rs, uint32_t rt, uint32_t code = 0) {
    return r_type(rs, rt, 0, 0, 0x34) | (code << 6);
}
constexpr uint32_t tne(uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, 0, 0, 0x36);
}
// These instructions share opcode 1, and the rt field selects the operation instead of naming a
// register.
constexpr uint32_t regimm(uint32_t rs, uint32_t which, int32_t imm) {
    return i_type(1, rs, which, imm);
}
constexpr uint32_t bltz(uint32_t rs, int32_t off) {
    return regimm(rs, 0x00, off);
}
constexpr uint32_t bgezal(uint32_t rs, int32_t off) {
    return regimm(rs, 0x11, off);
}
constexpr uint32_t tgei(uint32_t rs, int32_t imm) {
    return regimm(rs, 0x08, imm);
}
constexpr uint32_t tgeiu(uint32_t rs, int32_t imm) {
    return regimm(rs, 0x09, imm);
}
constexpr uint32_t tlti(uint32_t rs, int32_t imm) {
    return regimm(rs, 0x0A, imm);
}
constexpr uint32_t tltiu(uint32_t rs, int32_t imm) {
    return regimm(rs, 0x0B, imm);
}
constexpr uint32_t teqi(uint32_t rs, int32_t imm) {
    return regimm(rs, 0x0C, imm);
}
constexpr uint32_t tnei(uint32_t rs, int32_t imm) {
    return regimm(rs, 0x0E, imm);
}
// Stores a word index of 26 bits, so the top four address bits are lost and come from the address
// of the delay slot when decoded. 0x81000500 becomes 0x08400140, which leads back to the same
// address only from code in the 0x8 region.
constexpr uint32_t j(uint32_t target) {
    return (2u << 26) | ((target >> 2) & 0x03FFFFFF);
}
constexpr uint32_t jal(uint32_t target) {
    return (3u << 26) | ((target >> 2) & 0x03FFFFFF);
}
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) {
    return i_type(4, rs, rt, off);
}
// Compares register zero with itself, so it is taken every time.
constexpr uint32_t b(int32_t off) {
    return beq(0, 0, off);
}
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) {
    return i_type(5, rs, rt, off);
}
// The likely form: its delay slot runs only when the branch is taken.
constexpr uint32_t beql(uint32_t rs, uint32_t rt, int32_t off) {
    return i_type(0x14, rs, rt, off);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return i_type(9, rs, rt, imm);
}
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return i_type(0x0B, rs, rt, imm);
}
// Takes the upper half already shifted down, as in table >> 16; higher bits would be masked off.
constexpr uint32_t lui(uint32_t rt, uint32_t imm) {
    return i_type(0x0F, 0, rt, static_cast<int32_t>(imm));
}
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) {
    return i_type(0x23, base, rt, off);
}
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) {
    return i_type(0x2B, base, rt, off);
}
// The cache operation sits in the field that holds rt in a load.
constexpr uint32_t cache(uint32_t op, int32_t off, uint32_t base) {
    return i_type(0x2F, base, op, off);
}
constexpr uint32_t ldc1(uint32_t ft, int32_t off, uint32_t base) {
    return i_type(0x35, base, ft, off);
}
// The coprocessor moves differ in the rs field: 0 moves from and 4 moves to a register, while 2
// and 6 do the same for the control registers of coprocessor 1.
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) {
    return (0x10u << 26) | (rt << 16) | (rd << 11);
}
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) {
    return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr uint32_t tlbwi() {
    return 0x42000002;
}
constexpr uint32_t mfc1(uint32_t rt, uint32_t fs) {
    return (0x11u << 26) | (rt << 16) | (fs << 11);
}
constexpr uint32_t cfc1(uint32_t rt, uint32_t fs) {
    return (0x11u << 26) | (2u << 21) | (rt << 16) | (fs << 11);
}
constexpr uint32_t ctc1(uint32_t rt, uint32_t fs) {
    return (0x11u << 26) | (6u << 21) | (rt << 16) | (fs << 11);
}
// The rs field holds the single-precision format, 0x10, and fd takes the place of the shift
// amount.
constexpr uint32_t add_s(uint32_t fd, uint32_t fs, uint32_t ft) {
    return (0x11u << 26) | (0x10u << 21) | (ft << 16) | (fs << 11) | (fd << 6);
}

} // namespace mips

// Blob order of a word (the byte order of the console, copied 32 bits at a time).
inline uint32_t stored(uint32_t word) {
    // On a little-endian host 0x24020001 becomes 0x01000224, whose bytes in memory are 24 02 00
    // 01, the same as in the blob.
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(word);
    }
    return word;
}

// A Context with sections whose contents lie in the blob at the distances of their addresses,
// and functions added by their words.
class ModBuilder {
public:
    // Public so that a test can add imports or change settings that have no helper here.
    VXATavrin::Context context;

    // A section at `vram` of `size` bytes; the blob grows to hold it.
    uint16_t add_section(uint32_t vram, uint32_t size, bool relocatable = true) {
        VXATavrin::Section s;
        s.vram = vram;
        s.size = size;
        // Read before the blob grows, so the section starts at the old end: two sections of 0x400
        // bytes get offsets 0 and 0x400.
        s.rom_offset = static_cast<uint32_t>(context.code_bytes.size());
        s.relocatable = relocatable;
        s.name = "section_" + std::to_string(context.sections.size());
        context.code_bytes.resize(context.code_bytes.size() + size, 0);
        context.sections.push_back(std::move(s));
        // Must stay parallel to sections, since add_function indexes it by section number.
        context.section_function_indices.emplace_back();
        return static_cast<uint16_t>(context.sections.size() - 1);
    }

    // Changes the blob alone. Overwriting code of a function already added would leave the
    // function's own word list out of date.
    void put_word(uint16_t section, uint32_t vram, uint32_t word) {
        const VXATavrin::Section& s = context.sections.at(section);
        // The distance from the section start carries over to the blob: 0x81000200 in a section at
        // 0x81000000 lands 0x200 bytes after its rom_offset.
        const size_t at = s.rom_offset + (vram - s.vram);
        for (int i = 0; i < 4; i++) {
            // Writes the highest byte first whatever the host order. at() throws past the end of
            // the blob, but it does not notice a write that runs into the next section.
            context.code_bytes.at(at + i) = static_cast<uint8_t>(word >> (24 - 8 * i));
        }
    }

    // Returns the index in context.functions, which is the number the translator is asked for. The
    // section must already be large enough for the words.
    size_t add_function(uint16_t section, const std::string& name, uint32_t vram,
                        const std::vector<uint32_t>& words) {
        const VXATavrin::Section& s = context.sections.at(section);
        VXATavrin::Function f;
        f.vram = vram;
        f.rom = s.rom_offset + (vram - s.vram);
        f.name = name;
        f.section_index = section;
        for (size_t i = 0; i < words.size(); i++) {
            put_word(section, vram + 4 * static_cast<uint32_t>(i), words[i]);
            f.words.push_back(stored(words[i]));
        }
        const size_t index = context.functions.size();
        context.functions.push_back(std::move(f));
        context.section_function_indices[section].push_back(index);
        // A list for each address, so functions that share one, such as in overlapping sections,
        // are kept side by side.
        context.vram_function_indices[vram].push_back(index);
        return index;
    }

    // Appends in call order without sorting, so callers must add relocations by ascending address
    // unless disorder is what they test. The address is a vram address, not an offset into the
    // section. The two defaults describe a relocation against a section of the module itself;
    // imports and events pass a symbol and true.
    void add_reloc(uint16_t section, uint32_t address, uint8_t type, uint16_t target, uint32_t offset,
                   uint32_t symbol = 0, bool reference = false) {
        VXATavrin::Reloc r;
        r.address = address;
        r.type = type;
        r.target_section = target;
        r.target_section_offset = offset;
        r.symbol_index = symbol;
        r.reference_symbol = reference;
        context.sections.at(section).relocs.push_back(r);
    }
};

} // namespace vxa_test
