// Decoder behaviour that the disassembler comparison does not pin: the instruction classes
// the translator depends on most (given here by hand, independent of binutils), the three
// pseudo-instructions, targets, register-write flags, branch classes, the replaceable
// disassembly, the stored byte order, and invalid words.
#include "VXATavrin/decoder.hpp"
#include "VXATavrin/operations.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace VXATavrin;

namespace {

struct HandCase {
    uint32_t word;
    InstrId id;
    const char* text;
};

// Written from the instruction set manual's encodings, not from a tool's output.
constexpr HandCase hand_cases[] = {
    // FPU compares: cond 0..15 in the function field's low four bits, fmt s (16) and d (17).
    {0x46020030, InstrId::c_f_s, "c.f.s $f0,$f2"},
    {0x46020031, InstrId::c_un_s, "c.un.s $f0,$f2"},
    {0x46020032, InstrId::c_eq_s, "c.eq.s $f0,$f2"},
    {0x46020033, InstrId::c_ueq_s, "c.ueq.s $f0,$f2"},
    {0x46020034, InstrId::c_olt_s, "c.olt.s $f0,$f2"},
    {0x46020035, InstrId::c_ult_s, "c.ult.s $f0,$f2"},
    {0x46020036, InstrId::c_ole_s, "c.ole.s $f0,$f2"},
    {0x46020037, InstrId::c_ule_s, "c.ule.s $f0,$f2"},
    {0x46020038, InstrId::c_sf_s, "c.sf.s $f0,$f2"},
    {0x46020039, InstrId::c_ngle_s, "c.ngle.s $f0,$f2"},
    {0x4602003A, InstrId::c_seq_s, "c.seq.s $f0,$f2"},
    {0x4602003B, InstrId::c_ngl_s, "c.ngl.s $f0,$f2"},
    {0x4602003C, InstrId::c_lt_s, "c.lt.s $f0,$f2"},
    {0x4602003D, InstrId::c_nge_s, "c.nge.s $f0,$f2"},
    {0x4602003E, InstrId::c_le_s, "c.le.s $f0,$f2"},
    {0x4602003F, InstrId::c_ngt_s, "c.ngt.s $f0,$f2"},
    {0x46262030, InstrId::c_f_d, "c.f.d $f4,$f6"},
    {0x46262031, InstrId::c_un_d, "c.un.d $f4,$f6"},
    {0x46262032, InstrId::c_eq_d, "c.eq.d $f4,$f6"},
    {0x46262033, InstrId::c_ueq_d, "c.ueq.d $f4,$f6"},
    {0x46262034, InstrId::c_olt_d, "c.olt.d $f4,$f6"},
    {0x46262035, InstrId::c_ult_d, "c.ult.d $f4,$f6"},
    {0x46262036, InstrId::c_ole_d, "c.ole.d $f4,$f6"},
    {0x46262037, InstrId::c_ule_d, "c.ule.d $f4,$f6"},
    {0x46262038, InstrId::c_sf_d, "c.sf.d $f4,$f6"},
    {0x46262039, InstrId::c_ngle_d, "c.ngle.d $f4,$f6"},
    {0x4626203A, InstrId::c_seq_d, "c.seq.d $f4,$f6"},
    {0x4626203B, InstrId::c_ngl_d, "c.ngl.d $f4,$f6"},
    {0x4626203C, InstrId::c_lt_d, "c.lt.d $f4,$f6"},
    {0x4626203D, InstrId::c_nge_d, "c.nge.d $f4,$f6"},
    {0x4626203E, InstrId::c_le_d, "c.le.d $f4,$f6"},
    {0x4626203F, InstrId::c_ngt_d, "c.ngt.d $f4,$f6"},
    // Unaligned loads and stores.
    {0x89CE0000, InstrId::lwl, "lwl t6,0(t6)"},
    {0x99CE0003, InstrId::lwr, "lwr t6,3(t6)"},
    {0x6A300000, InstrId::ldl, "ldl s0,0(s1)"},
    {0x6E300007, InstrId::ldr, "ldr s0,7(s1)"},
    {0xAB590000, InstrId::swl, "swl t9,0(k0)"},
    {0xBB590003, InstrId::swr, "swr t9,3(k0)"},
    {0xB39BFFF8, InstrId::sdl, "sdl k1,-8(gp)"},
    {0xB79B0007, InstrId::sdr, "sdr k1,7(gp)"},
    // Doubleword shifts by 32 and more.
    {0x0017B03C, InstrId::dsll32, "dsll32 s6,s7,0x0"},
    {0x0019C7FE, InstrId::dsrl32, "dsrl32 t8,t9,0x1f"},
    {0x001BD43F, InstrId::dsra32, "dsra32 k0,k1,0x10"},
    // Coprocessor 0 moves: Status (12) and others decode alike.
    {0x40086000, InstrId::mfc0, "mfc0 t0,$12"},
    {0x40886000, InstrId::mtc0, "mtc0 t0,$12"},
    {0x40096800, InstrId::mfc0, "mfc0 t1,$13"},
    {0x40804800, InstrId::mtc0, "mtc0 zero,$9"},
    // FPU control moves.
    {0x4446F800, InstrId::cfc1, "cfc1 a2,c1_fcsr"},
    {0x44C6F800, InstrId::ctc1, "ctc1 a2,c1_fcsr"},
    {0x44470000, InstrId::cfc1, "cfc1 a3,c1_fir"},
    {0x44C7F000, InstrId::ctc1, "ctc1 a3,$30"},
    // FPU branch-likely, at 0x80000400: target = 0x80000404 + 4 * offset.
    {0x45020003, InstrId::bc1fl, "bc1fl 0x80000410"},
    {0x4503FFFF, InstrId::bc1tl, "bc1tl 0x80000400"},
    {0x45000000, InstrId::bc1f, "bc1f 0x80000404"},
    {0x45010002, InstrId::bc1t, "bc1t 0x8000040c"},
};

class HandTable : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandTable, DecodesToIdAndText) {
    const HandCase& c = GetParam();
    const Instruction in = decode(c.word, 0x80000400);
    EXPECT_EQ(in.id, c.id) << std::hex << c.word << " decoded as " << in.opcode_name();
    EXPECT_EQ(in.disassemble(), c.text);
    EXPECT_EQ(in.opcode_name(), instr_name(c.id));
}

INSTANTIATE_TEST_SUITE_P(Instructions, HandTable, ::testing::ValuesIn(hand_cases));

// The three pseudo-instructions the decoder reports, and the ones it does not.
TEST(Decoder, ReportsOnlyNopBAndNegu) {
    struct Case {
        uint32_t word;
        InstrId id;
        const char* text;
    };
    const Case cases[] = {
        {0x00000000, InstrId::nop, "nop"},
        {0x00000040, InstrId::sll, "sll zero,zero,0x1"},          // not the word 0: a real shift
        {0x10000003, InstrId::b, "b 0x80000410"},                 // beq zero,zero
        {0x10800003, InstrId::beq, "beq a0,zero,0x80000410"},     // beqz stays beq
        {0x14800003, InstrId::bne, "bne a0,zero,0x80000410"},     // bnez stays bne
        {0x50000003, InstrId::beql, "beql zero,zero,0x80000410"}, // only beq becomes b
        {0x00052023, InstrId::negu, "negu a0,a1"},                // subu a0,zero,a1
        {0x00002023, InstrId::negu, "negu a0,zero"},
        {0x00852023, InstrId::subu, "subu a0,a0,a1"},
        {0x00052022, InstrId::sub, "sub a0,zero,a1"},     // not neg
        {0x0005202E, InstrId::dsub, "dsub a0,zero,a1"},   // not dneg
        {0x0005202F, InstrId::dsubu, "dsubu a0,zero,a1"}, // not dnegu
        {0x00A02025, InstrId::or_, "or a0,a1,zero"},      // move stays or
        {0x00A02021, InstrId::addu, "addu a0,a1,zero"},
        {0x00A0202D, InstrId::daddu, "daddu a0,a1,zero"},
        {0x00A02027, InstrId::nor, "nor a0,a1,zero"},            // not stays nor
        {0x04110003, InstrId::bgezal, "bgezal zero,0x80000410"}, // bal stays bgezal
    };
    for (const auto& c : cases) {
        const Instruction in = decode(c.word, 0x80000400);
        EXPECT_EQ(in.id, c.id) << std::hex << c.word << " decoded as " << in.opcode_name();
        EXPECT_EQ(in.disassemble(), c.text);
    }
}

TEST(Decoder, BranchAndJumpTargets) {
    struct Case {
        uint32_t word;
        uint32_t vram;
        uint32_t target;
    };
    const Case cases[] = {
        {0x1000FFFF, 0x80001000, 0x80001000}, // b to itself
        {0x1485FFFE, 0x80001000, 0x80000FFC}, // backward
        {0x10007FFF, 0x80001000, 0x80021000}, // largest forward offset
        {0x10008000, 0x80001000, 0x7FFE1004}, // largest backward offset, across 0x80000000
        {0x0411FFFF, 0x80000000, 0x80000000}, // bgezal
        {0x45030002, 0x80000000, 0x8000000C}, // bc1tl
        {0x08000100, 0x80000400, 0x80000400}, // j: region of the delay slot
        {0x0C3FFFFF, 0x80200000, 0x80FFFFFC}, // jal
        {0x0C000000, 0x8FFFFFFC, 0x90000000}, // the delay slot is in the next region
    };
    for (const auto& c : cases) {
        const Instruction in = decode(c.word, c.vram);
        EXPECT_EQ(in.target(), c.target) << std::hex << c.word << " at " << c.vram;
    }
    EXPECT_EQ(decode(0x03E00008, 0x80000000).target(), 0u); // jr has no static target
    EXPECT_EQ(decode(0x24840001, 0x80000000).target(), 0u);
}

// What the jump-table analysis and the translation ask of every instruction.
TEST(Decoder, WritesAndBranchClass) {
    struct Case {
        uint32_t word;
        bool writes_rd;
        bool writes_rt;
        bool is_branch;
        BranchClass branch_class;
        bool likely;
    };
    const Case cases[] = {
        {0x00852021, true, false, false, BranchClass::None, false},          // addu a0,a0,a1
        {0x24840001, false, true, false, BranchClass::None, false},          // addiu a0,a0,1
        {0x3C040001, false, true, false, BranchClass::None, false},          // lui a0,1
        {0x8C840000, false, true, false, BranchClass::None, false},          // lw a0,0(a0)
        {0xAC840000, false, false, false, BranchClass::None, false},         // sw a0,0(a0)
        {0x00001010, true, false, false, BranchClass::None, false},          // mfhi v0
        {0x00850018, false, false, false, BranchClass::None, false},         // mult a0,a1
        {0x44020000, false, true, false, BranchClass::None, false},          // mfc1 v0,$f0
        {0x44820000, false, false, false, BranchClass::None, false},         // mtc1 v0,$f0
        {0xC4820000, false, false, false, BranchClass::None, false},         // lwc1 $f2,0(a0)
        {0x40026000, false, true, false, BranchClass::None, false},          // mfc0 v0,$12
        {0x4442F800, false, true, false, BranchClass::None, false},          // cfc1 v0,$31
        {0x0040F809, true, false, false, BranchClass::CallRegister, false},  // jalr v0
        {0x03E00008, false, false, false, BranchClass::JumpRegister, false}, // jr ra
        {0x0C000000, false, false, false, BranchClass::Call, false},         // jal
        {0x08000000, false, false, false, BranchClass::Jump, false},         // j
        {0x10000001, false, false, true, BranchClass::Always, false},        // b
        {0x10850001, false, false, true, BranchClass::Conditional, false},   // beq
        {0x54850001, false, false, true, BranchClass::Conditional, true},    // bnel
        {0x04130001, false, false, true, BranchClass::Conditional, true},    // bgezall
        {0x45010001, false, false, true, BranchClass::Conditional, false},   // bc1t
        {0x45020001, false, false, true, BranchClass::Conditional, true},    // bc1fl
        {0x00000000, false, false, false, BranchClass::None, false},         // nop
    };
    for (const auto& c : cases) {
        const Instruction in = decode(c.word, 0x80000000);
        SCOPED_TRACE(in.disassemble());
        EXPECT_EQ(in.writes_rd(), c.writes_rd);
        EXPECT_EQ(in.writes_rt(), c.writes_rt);
        EXPECT_EQ(in.is_branch(), c.is_branch);
        EXPECT_EQ(in.branch_class(), c.branch_class);
        EXPECT_EQ(in.is_likely(), c.likely);
        EXPECT_EQ(in.has_delay_slot(), c.branch_class != BranchClass::None);
    }
}

// The translation writes branch targets as labels, jal targets as addresses and relocated
// immediates as expressions.
TEST(Decoder, DisassemblyWithReplacedTargetOrImmediate) {
    struct Case {
        uint32_t word;
        const char* replacement;
        const char* text;
    };
    const Case cases[] = {
        {0x10850003, "L_80000010", "beq a0,a1,L_80000010"},
        {0x10000003, "L_80000010", "b L_80000010"},
        {0x04110003, "L_80000010", "bgezal zero,L_80000010"},
        {0x45030003, "L_80000010", "bc1tl L_80000010"},
        {0x08000004, "L_80000010", "j L_80000010"},
        {0x0C000004, "0x80000010", "jal 0x80000010"},
        {0x3C048000, "%hi(sym)", "lui a0,%hi(sym)"},
        {0x24840010, "%lo(sym)", "addiu a0,a0,%lo(sym)"},
        {0x34840010, "%lo(sym)", "ori a0,a0,%lo(sym)"},
        {0x8C840010, "%lo(sym)", "lw a0,%lo(sym)(a0)"},
        {0xC4840010, "%lo(sym)", "lwc1 $f4,%lo(sym)(a0)"},
        {0x00852021, "ignored", "addu a0,a0,a1"}, // nothing to replace
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.word, 0x80000000).disassemble(c.replacement), c.text);
    }
}

TEST(Decoder, StoredWordsAreBigEndian) {
    // "addiu sp,sp,-32" as the code blob holds it: bytes 27 bd ff e0.
    const unsigned char bytes[4] = {0x27, 0xBD, 0xFF, 0xE0};
    uint32_t stored = 0;
    std::memcpy(&stored, bytes, 4);
    const Instruction in = decode_stored(stored, 0x80001000);
    EXPECT_EQ(in.id, InstrId::addiu);
    EXPECT_EQ(in.word, 0x27BDFFE0u);
    EXPECT_EQ(in.vram, 0x80001000u);
    EXPECT_EQ(in.disassemble(), "addiu sp,sp,-32");
}

// Reserved encodings, unused opcodes and encodings with non-zero must-be-zero fields decode
// to invalid and reach no operation table, so the translation reports them as unhandled.
TEST(Decoder, InvalidWords) {
    const uint32_t words[] = {
        0x00000001, // special function 1 (a later conditional move)
        0x0000000A, // special function 10
        0x000000CF, // sync with a non-zero field
        0x70000000, // special2 (not on this CPU)
        0x74000000, // jalx (no MIPS16 mode)
        0x4C000000, // coprocessor 3
        0xCC000000, // opcode 51 (a later prefetch)
        0x3C201234, // lui with rs set
        0x03E00048, // jr with a non-zero hint
        0x00A42044, // sllv with a shift amount
        0x46020105, // abs.s with ft set
        0x46020432, // c.eq.s with the fd field set
        0x45040000, // bc1 with a condition code other than 0
        0x46400000, // FPU format 18
        0x46800005, // abs on a word format
        0x42000010, // coprocessor 0 operation 16
        0x4A000000, // coprocessor 2 operation
        0x40620000, // coprocessor 0 selector 3
    };
    for (uint32_t w : words) {
        const Instruction in = decode(w, 0x80000000);
        SCOPED_TRACE(in.disassemble());
        EXPECT_EQ(in.id, InstrId::invalid) << std::hex << w;
        EXPECT_FALSE(in.valid());
        EXPECT_EQ(in.opcode_name(), "invalid");
        EXPECT_EQ(in.disassemble().rfind(".word 0x", 0), 0u);
        EXPECT_EQ(find_binary_operation(in.id), nullptr);
        EXPECT_EQ(find_unary_operation(in.id), nullptr);
        EXPECT_EQ(find_branch_condition(in.id), nullptr);
        EXPECT_EQ(find_store_operation(in.id), nullptr);
        EXPECT_FALSE(in.is_branch());
        EXPECT_FALSE(in.is_jump());
        EXPECT_FALSE(in.writes_rd());
        EXPECT_FALSE(in.writes_rt());
    }
}

// Every word decodes to a known id, with a consistent description, without failing. A
// spread-out sweep of the whole 32-bit space, plus random words through the disassembler.
TEST(Decoder, AnyWordDecodes) {
    for (uint64_t w = 0; w <= 0xFFFFFFFFu; w += 0xFF1) {
        const Instruction in = decode(static_cast<uint32_t>(w), 0x80000000);
        ASSERT_LT(static_cast<std::size_t>(in.id), instr_id_count);
        const InstrDescriptor& d = in.desc();
        ASSERT_FALSE(d.name.empty());
        ASSERT_EQ(d.format == InstrFormat::Invalid, !in.valid());
        if (in.is_branch()) {
            ASSERT_EQ(in.target(), in.branch_target());
        }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const Instruction in = decode(rng(), rng());
        const std::string text = in.disassemble();
        ASSERT_TRUE(text.starts_with(in.valid() ? in.opcode_name() : ".word")) << text;
    }
}

} // namespace
