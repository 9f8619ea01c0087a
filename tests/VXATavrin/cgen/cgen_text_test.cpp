// Golden texts of the C generator: the statements of single instructions (through the
// real operation tables), the fixed texts of the other operations, whole functions through
// the driver, and the failures.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "VXATavrin/c_generator.hpp"
#include "mips_asm.hpp"

namespace {

using namespace VXATavrin;
using namespace vxa_test;
using namespace vxa_test::mips;

// Encoders the shared assembler header does not have.
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) {
    // The immediate is cast because i_type takes signed values elsewhere in this file. The caller
    // gives the 16-bit pattern, so 0xFFF0 stands for itself, and the golden text shows it as
    // 0XFFF0, not as a negative number.
    return i_type(0x0C, rs, rt, static_cast<int32_t>(imm));
}
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) {
    // r_type takes its arguments in the order of the instruction fields (rs, rt, rd, sa, funct),
    // while these encoders take them in assembly order. A shift by a constant leaves rs at 0.
    return r_type(0, rt, rd, sa, 0x02);
}
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) {
    // The shift amount is the last assembly operand but goes into the rs field, the first argument
    // of r_type. The value being shifted stays in rt.
    return r_type(rs, rt, rd, 0, 0x07);
}
constexpr uint32_t dsll32(uint32_t rd, uint32_t rt, uint32_t sa) {
    // The field holds the shift amount minus 32, so dsll32 with 4 shifts by 36, which the golden
    // text spells as (4 + 32).
    return r_type(0, rt, rd, sa, 0x3C);
}
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x2B);
}
constexpr uint32_t nor(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x27);
}
constexpr uint32_t divu(uint32_t rs, uint32_t rt) {
    // The rd field is 0 because a division names no destination register: it leaves its quotient
    // in lo and its remainder in hi.
    return r_type(rs, rt, 0, 0, 0x1B);
}
constexpr uint32_t lwl(uint32_t rt, int32_t off, uint32_t base) {
    return i_type(0x22, base, rt, off);
}
constexpr uint32_t lbu(uint32_t rt, int32_t off, uint32_t base) {
    return i_type(0x24, base, rt, off);
}
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) {
    return i_type(0x28, base, rt, off);
}
constexpr uint32_t swr(uint32_t rt, int32_t off, uint32_t base) {
    return i_type(0x2E, base, rt, off);
}
constexpr uint32_t sd(uint32_t rt, int32_t off, uint32_t base) {
    return i_type(0x3F, base, rt, off);
}
constexpr uint32_t lwc1(uint32_t ft, int32_t off, uint32_t base) {
    // The floating-point register takes the place of rt in the word, while the base is still a
    // general register.
    return i_type(0x31, base, ft, off);
}
constexpr uint32_t swc1(uint32_t ft, int32_t off, uint32_t base) {
    return i_type(0x39, base, ft, off);
}
constexpr uint32_t sdc1(uint32_t ft, int32_t off, uint32_t base) {
    return i_type(0x3D, base, ft, off);
}
constexpr uint32_t bc1(bool on_true, int32_t off) {
    // The condition is bit 16: 1 branches when the flag is set, 0 when it is clear. The offset is
    // cut to 16 bits so that the sign bits of a negative one do not spill into the fields above
    // it.
    return (0x11u << 26) | (8u << 21) | ((on_true ? 1u : 0u) << 16) | (static_cast<uint32_t>(off) & 0xFFFF);
}
constexpr uint32_t fpu_s(uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft) {
    // Operands come destination first, as in assembly, but ft is the highest of the three fields.
    // For example fpu_s(0x00, 0, 12, 14) is 0x44000000 | 0x02000000 | 0x000E0000 | 0x6000 =
    // 0x460E6000, which is add.s f0,f12,f14.
    return (0x11u << 26) | (0x10u << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
constexpr uint32_t fpu_d(uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft) {
    return (0x11u << 26) | (0x11u << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
constexpr uint32_t fpu_w(uint32_t funct, uint32_t fd, uint32_t fs) {
    // The format names the type of the source, so this encodes operations that read a 32-bit
    // integer, such as cvt.s.w. They have one source, and the ft field stays 0.
    return (0x11u << 26) | (0x14u << 21) | (fs << 11) | (fd << 6) | funct;
}

// The relocation that text_of attaches to an instruction. The default, type 0, means none, and the
// immediate in the word is then written as it is.
struct Reloc16 {
    uint8_t type = 0;
    uint32_t section = 0;
    uint32_t offset = 0;
    // Chooses between two spellings of the same relocation: false gives RELOC_LO16(3, 0X10), true
    // gives REF_RELOC_LO16(3, 0X10).
    bool reference = false;
};

// The text the generator writes for one table-driven instruction (as the driver would hand
// it over: value operations, branch conditions and stores).
std::string text_of(uint32_t word, Reloc16 reloc = {}, uint32_t plain_fpu_slots = 0) {
    // The address is an arbitrary fixed one. It does not reach the golden texts, since for a
    // branch only the condition line is asked for and not the jump.
    const Instruction instr = decode(word, 0x80001000);
    InstructionFields fields = instruction_fields(instr);
    fields.reloc_type = reloc.type;
    fields.reloc_section = reloc.section;
    fields.reloc_target_offset = reloc.offset;
    fields.reloc_as_reference = reloc.reference;
    std::ostringstream out;
    CGenerator gen(out);
    // A mask of floating-point slots to write in the plain form, passed through to the generator
    // before it writes anything. 0 gives the 64-bit slot accessors throughout, and 0xFFFFFFFF
    // gives the plain form for all 32 slots.
    gen.set_plain_fpu_slots(plain_fpu_slots);
    // The instruction id alone decides which table applies, and the first table that has an entry
    // wins. Loads are found among the value operations, with base and offset as operands, while
    // stores have a table of their own.
    if (const BinaryOperation* op = find_binary_operation(instr.id)) {
        gen.op_binary(*op, fields);
    } else if (const UnaryOperation* op = find_unary_operation(instr.id)) {
        gen.op_unary(*op, fields);
    } else if (const BranchCondition* cond = find_branch_condition(instr.id)) {
        // Only the opening line is written here, up to the brace. The matching close_branch is not
        // called, so a branch text cannot be compiled as it stands, unlike the other statements.
        gen.open_branch(*cond, fields);
    } else if (const StoreOperation* op = find_store_operation(instr.id)) {
        gen.op_store(*op, fields);
    } else {
        // ADD_FAILURE does not leave the function, so an unknown instruction also returns an empty
        // text, and a comparison with a golden text fails as well. instr.opcode_name() tells which
        // table entry is missing.
        ADD_FAILURE() << "no table entry for " << instr.opcode_name();
    }
    return out.str();
}

// One row of the golden table: an encoded word, the relocation that goes with it, and the exact
// text expected, including its newline.
struct InstructionText {
    const char* name;
    uint32_t word;
    Reloc16 reloc;
    const char* expected;
};

// Low half of an address in section 3 at offset 0x10. The rows that use it show that the
// relocation's section and offset replace the immediate in the text.
constexpr Reloc16 lo16_3_10{reloc_mips_lo16, 3, 0x10, false};

// Register numbers in the texts follow the MIPS convention: v0 is r2, a0 to a2 are r4 to r6 and sp
// is r29. Odd single registers are written with two numbers, as in (ctx, 2, 3, ...), because the
// word's place depends on the register mode: the even neighbour's slot or a slot of its own. Row
// names become test names, so they must be unique and made of letters, digits and underscores.
const InstructionText instruction_texts[] = {
    {"slt_signed_compare", slt(v0, a0, a1), {}, "ctx->r2 = SIGNED(ctx->r4) < SIGNED(ctx->r5) ? 1 : 0;\n"},
    {"sltu_unsigned_compare", sltu(v0, a0, a1), {}, "ctx->r2 = ctx->r4 < ctx->r5 ? 1 : 0;\n"},
    {"bltz_against_zero", bltz(a0, 4), {}, "if (SIGNED(ctx->r4) < 0) {\n"},
    {"beq_two_registers", beq(a0, a1, 4), {}, "if (ctx->r4 == ctx->r5) {\n"},
    {"beq_register_zero_is_a_register", beq(a0, zero, 4), {}, "if (ctx->r4 == 0) {\n"},
    {"bc1f", bc1(false, 4), {}, "if (!c1cs) {\n"},
    {"bc1t", bc1(true, 4), {}, "if (c1cs) {\n"},
    {"addiu_negative", addiu(a0, a0, -16), {}, "ctx->r4 = ADD32(ctx->r4, -0X10);\n"},
    {"addiu_from_zero", addiu(a0, zero, 7), {}, "ctx->r4 = ADD32(0, 0X7);\n"},
    {"andi_unsigned_immediate", andi(v0, a0, 0xFFF0), {}, "ctx->r2 = ctx->r4 & 0XFFF0;\n"},
    {"nor", nor(v0, a0, a1), {}, "ctx->r2 = ~(ctx->r4 | ctx->r5);\n"},
    {"lw_lo16", lw(v0, 0x10, a0), lo16_3_10, "ctx->r2 = MEM_W(ctx->r4, (int16_t)RELOC_LO16(3, 0X10));\n"},
    {"lw_lo16_reference",
     lw(v0, 0x10, a0),
     {reloc_mips_lo16, 3, 0x10, true},
     "ctx->r2 = MEM_W(ctx->r4, (int16_t)REF_RELOC_LO16(3, 0X10));\n"},
    {"lui_hi16",
     lui(v0, 0),
     {reloc_mips_hi16, 2, 0x1234, false},
     "ctx->r2 = S32(RELOC_HI16(2, 0X1234) << 16);\n"},
    {"lui_plain", lui(v0, 0x8010), {}, "ctx->r2 = S32(0X8010 << 16);\n"},
    {"sw_lo16", sw(a0, 0x10, a0), lo16_3_10, "MEM_W((int16_t)RELOC_LO16(3, 0X10), ctx->r4) = ctx->r4;\n"},
    {"sw_plain", sw(v0, -4, sp), {}, "MEM_W(-0X4, ctx->r29) = ctx->r2;\n"},
    {"sb", sb(v0, 3, a0), {}, "MEM_B(0X3, ctx->r4) = ctx->r2;\n"},
    {"swr_unaligned", swr(v0, 3, a0), {}, "do_swr(rdram, 0X3, ctx->r4, ctx->r2);\n"},
    {"sd_doubleword", sd(v0, 8, a0), {}, "SD(ctx->r2, 0X8, ctx->r4);\n"},
    {"sdc1", sdc1(2, 8, sp), {}, "SD(ctx->f2.u64, 0X8, ctx->r29);\n"},
    {"lbu", lbu(v0, 1, a0), {}, "ctx->r2 = MEM_BU(ctx->r4, 0X1);\n"},
    {"lwl_merges_into_old_value", lwl(v0, 1, a0), {}, "ctx->r2 = do_lwl(rdram, ctx->r2, ctx->r4, 0X1);\n"},
    {"sll_by_zero", sll(v0, a1, 0), {}, "ctx->r2 = S32(ctx->r5 << 0);\n"},
    {"dsll32_by_4", dsll32(v0, a1, 4), {}, "ctx->r2 = ctx->r5 << (4 + 32);\n"},
    {"srl", srl(v0, a1, 3), {}, "ctx->r2 = S32(U32(ctx->r5) >> 3);\n"},
    {"srav_masks_the_amount", srav(v0, a1, a2), {}, "ctx->r2 = S32(SIGNED(ctx->r5) >> (ctx->r6 & 31));\n"},
    {"lwc1_odd", lwc1(3, 8, a0), {}, "SET_FPR_ODD_WORD(ctx, 2, 3, MEM_W(ctx->r4, 0X8));\n"},
    {"lwc1_even", lwc1(2, 8, a0), {}, "SET_FPR_W(ctx->f2, MEM_W(ctx->r4, 0X8));\n"},
    {"swc1_odd", swc1(3, 8, a0), {}, "MEM_W(0X8, ctx->r4) = FPR_ODD_WORD(ctx, 2, 3);\n"},
    {"mflo", mflo(v0), {}, "ctx->r2 = lo;\n"},
    {"add_s", fpu_s(0x00, 0, 12, 14), {}, "SET_FPR_S(ctx->f0, FPR_S(ctx->f12) + FPR_S(ctx->f14));\n"},
    {"mul_d", fpu_d(0x02, 0, 12, 14), {}, "SET_FPR_D(ctx->f0, MUL_D(FPR_D(ctx->f12), FPR_D(ctx->f14)));\n"},
    {"c_lt_s", fpu_s(0x3C, 0, 12, 14), {}, "c1cs = FPR_S(ctx->f12) < FPR_S(ctx->f14);\n"},
    {"cvt_s_w", fpu_w(0x20, 0, 4), {}, "SET_FPR_S(ctx->f0, CVT_S_W(FPR_W(ctx->f4)));\n"},
    {"trunc_w_s", fpu_s(0x0D, 4, 12, 0), {}, "SET_FPR_W(ctx->f4, TRUNC_W_S(FPR_S(ctx->f12)));\n"},
    {"neg_s", fpu_s(0x07, 0, 12, 0), {}, "SET_FPR_S(ctx->f0, -FPR_S(ctx->f12));\n"},
};

// Needs no set-up of its own; it exists to give TEST_P a parameter type.
class InstructionTexts : public testing::TestWithParam<InstructionText> {};

TEST_P(InstructionTexts, MatchGolden) {
    EXPECT_EQ(text_of(GetParam().word, GetParam().reloc), GetParam().expected);
}

// Makes one test per row and names it after the row, so that a failure points to the instruction
// rather than to an index.
INSTANTIATE_TEST_SUITE_P(CGen, InstructionTexts, testing::ValuesIn(instruction_texts),
                         [](const auto& info) { return std::string(info.param.name); });

// Instructions whose destination is register 0: nothing is written (no "0 =" in the
// text), loads still read guest memory through a volatile, the rest is evaluated and
// dropped, and the statements compile.
struct ZeroDestination {
    const char* name;
    uint32_t word;
    // Tells which of two wrappers is expected: a volatile variable that keeps the guest read from
    // being optimized away, or a plain cast to void for an instruction that only computes a value.
    bool reads_memory;
};

// Takes rd, rs, rt and reorders them for r_type. For the variable shifts rs is the amount, so the
// sllv row passes t1 (the amount) before t0 (the value).
constexpr uint32_t r3(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, funct);
}
constexpr uint32_t shift(uint32_t funct, uint32_t rd, uint32_t rt, uint32_t sa) {
    return r_type(0, rt, rd, sa, funct);
}
// The target register comes before the source, as in assembly, while i_type wants rs first.
// Swapping the two would make a row test register 0 as an operand instead of as the destination.
constexpr uint32_t imm(uint32_t op, uint32_t rt, uint32_t rs, int32_t value) {
    return i_type(op, rs, rt, value);
}

// General-register destinations only. Register 0 is the one that cannot be changed; floating-point
// register 0 is an ordinary register, so no row writes to it. mfc1 is here because its destination
// is a general register.
const ZeroDestination zero_destinations[] = {
    {"addiu", addiu(zero, t0, 4), false},
    {"addi", imm(0x08, zero, t0, 4), false},
    {"daddiu", imm(0x19, zero, t0, -4), false},
    {"andi", andi(zero, t0, 0xFF), false},
    {"ori", imm(0x0D, zero, t0, 0xFF), false},
    {"xori", imm(0x0E, zero, t0, 0xFF), false},
    {"slti", imm(0x0A, zero, t0, 5), false},
    {"sltiu", sltiu(zero, t0, 5), false},
    {"lui", lui(zero, 0x1234), false},
    {"sll", sll(zero, t0, 3), false},
    {"srl", srl(zero, t0, 3), false},
    {"sra", shift(0x03, zero, t0, 3), false},
    {"sllv", r3(0x04, zero, t1, t0), false},
    {"srav", srav(zero, t0, t1), false},
    {"dsll", shift(0x38, zero, t0, 3), false},
    {"dsll32", dsll32(zero, t0, 3), false},
    {"add", r3(0x20, zero, t0, t1), false},
    {"addu", addu(zero, t0, t1), false},
    {"sub", r3(0x22, zero, t0, t1), false},
    {"subu", subu(zero, t0, t1), false},
    {"daddu", r3(0x2D, zero, t0, t1), false},
    {"and", r3(0x24, zero, t0, t1), false},
    {"or", or_(zero, t0, t1), false},
    {"xor", r3(0x26, zero, t0, t1), false},
    {"nor", nor(zero, t0, t1), false},
    {"slt", slt(zero, t0, t1), false},
    {"sltu", sltu(zero, t0, t1), false},
    {"mfhi", r3(0x10, zero, 0, 0), false},
    {"mflo", mflo(zero), false},
    {"mfc1", mfc1(zero, 4), false},
    {"lb", imm(0x20, zero, t0, 1), true},
    {"lbu", lbu(zero, 1, t0), true},
    {"lh", imm(0x21, zero, t0, 2), true},
    {"lhu", imm(0x25, zero, t0, 2), true},
    {"lw", lw(zero, 4, t0), true},
    {"lwu", imm(0x27, zero, t0, 4), true},
    {"ld", imm(0x37, zero, t0, 8), true},
    {"lwl", lwl(zero, 1, t0), true},
    {"lwr", imm(0x26, zero, t0, 4), true},
    {"ldl", imm(0x1A, zero, t0, 1), true},
    {"ldr", imm(0x1B, zero, t0, 8), true},
};

TEST(CGenRegisterZero, WritesAreDroppedAndWhatElseTheInstructionDoesStays) {
    // Each statement is checked as text in the loop and also gathered here as a function of one C
    // program, so that a single compilation per level covers all rows.
    std::string program = "#include \"tavrin/translated.h\"\n";
    for (const ZeroDestination& c : zero_destinations) {
        SCOPED_TRACE(c.name);
        const std::string text = text_of(c.word);
        // Register 0 is written as the literal 0, so an unguarded write would come out as an
        // assignment to a constant, "0 = ...". The next check covers the other way it could go
        // wrong, a context field for register 0.
        EXPECT_EQ(text.find("0 ="), std::string::npos) << text;
        EXPECT_EQ(text.find("ctx->r0"), std::string::npos) << text;
        if (c.reads_memory) {
            // rfind with position 0 can only match at the start, so this is a prefix test that
            // does not search the whole text.
            EXPECT_EQ(text.rfind("{ volatile gpr discarded = ", 0), 0u) << text;
        } else {
            EXPECT_EQ(text.rfind("(void)(", 0), 0u) << text;
        }
        // The locals are the ones that a translated function declares for its statements: mfhi and
        // mflo read hi and lo, for example. The casts to void keep -Wall -Werror from rejecting
        // the functions whose statement uses none of them.
        program += std::string("void zero_") + c.name +
                   "(uint8_t* restrict rdram, tavrin_context* ctx) {\n"
                   "    uint64_t hi = 0, lo = 0, result = 0;\n"
                   "    int c1cs = 0;\n"
                   "    (void)hi; (void)lo; (void)result; (void)c1cs;\n    " +
                   text + "}\n";
    }
    // The loop checks only prefixes; these two pin down one full text of each kind.
    EXPECT_EQ(text_of(lw(zero, 4, t0)),
              "{ volatile gpr discarded = MEM_W(ctx->r8, 0X4); (void)discarded; }\n");
    EXPECT_EQ(text_of(addiu(zero, t0, 4)), "(void)(ADD32(ctx->r8, 0X4));\n");

    // Every statement compiles, warnings as errors.
    std::string dir = testing::TempDir() + "vxa-register-zero-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and dir then holds the real name. Without a folder nothing below can work, hence
    // ASSERT.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string source = dir + "/register_zero.c";
    {
        // The inner block closes the stream, and so flushes the source to disk, before the
        // compiler reads it.
        std::ofstream out(source);
        out << program;
    }
    // Some compiler warnings depend on the analysis done at a given optimization level, so a
    // statement that passes at one level can still fail at another.
    for (const char* level : {"-O0", "-O2", "-Os"}) {
        // With -c the program is compiled but not linked, so it needs no main and no runtime
        // library, only the runtime's header.
        const std::string command = std::string(TAVRIN_C_COMPILER) + " -std=gnu11 -Wall -Werror " + level +
                                    " -I " + TAVRIN_RUNTIME_INCLUDE + " -c " + source + " -o " + dir +
                                    "/register_zero.o";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::filesystem::remove_all(dir);
}

// Writes `program` to a fresh folder, builds it with the C compiler at -O0 and at -O2 with
// `flags` against the runtime's header, runs each build and expects it to succeed and print
// `expected`.
void expect_program_output(const std::string& stem, const std::string& program, const std::string& flags,
                           const std::string& expected) {
    std::string dir = testing::TempDir() + "vxa-" + stem + "-XXXXXX";
    // An ASSERT returns from this helper only, not from the test that called it. Both callers make
    // the call their last step, so nothing runs on after a failure here.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string source = dir + "/" + stem + ".c";
    {
        std::ofstream out(source);
        out << program;
    }
    for (const char* level : {"-O0", "-O2"}) {
        SCOPED_TRACE(level);
        const std::string program_path = dir + "/" + stem;
        // The maths library comes after the source file because a linker may resolve libraries in
        // command-line order. Both levels write to the same program path, so the second build
        // replaces the first.
        const std::string command = std::string(TAVRIN_C_COMPILER) + " -std=gnu11 " + flags + " " + level +
                                    " -I " + TAVRIN_RUNTIME_INCLUDE + " " + source + " -o " + program_path +
                                    " -lm";
        // A failed build ends the helper at once, so the second level does not run a program left
        // over from the first. The folder is then not removed and still holds the source.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string output;
        if (FILE* run = popen(program_path.c_str(), "r")) {
            char line[256];
            // fgets returns at most 255 characters at a time. A longer line arrives in pieces,
            // which the appending puts back together.
            while (std::fgets(line, sizeof line, run) != nullptr) {
                output += line;
            }
            // pclose waits for the program and returns its wait status, which is 0 only for a
            // normal exit with code 0. A crash is therefore noticed even when the output before it
            // was right. Only standard output is read through the pipe.
            EXPECT_EQ(pclose(run), 0) << output;
        } else {
            ADD_FAILURE() << "cannot run " << program_path;
        }
        EXPECT_EQ(output, expected);
    }
    std::filesystem::remove_all(dir);
}

// Comparisons with a sign-extended immediate, compiled and run: the immediate is extended to
// 64 bits before an unsigned comparison, also when the register is register 0 (which the
// generator writes as the literal 0), and the statements compile without warnings.
struct ImmediateComparison {
    // One comparison to run: t0 is the value put in r8 beforehand, and expected_v0 is what r2 must
    // hold afterwards. In rows that compare register 0, t0 has no influence.
    const char* name;
    uint32_t word;
    uint64_t t0;
    uint64_t expected_v0;
};

TEST(CGenImmediateComparisons, TheImmediateIsExtendedTo64BitsWhateverTheRegister) {
    // ~5 is 0xFFFFFFFFFFFFFFFA, that is -6 in 64 bits.
    constexpr uint64_t minus_six = ~uint64_t{5};
    // For sltiu, -5 becomes 0xFFFFFFFFFFFFFFFB: -6 (...FA) lies below it and gives 1, ~4 is equal
    // to it and gives 0, and 7 gives 1. An immediate extended to only 32 bits would give 0 for -6.
    // Register 0 against -5 expects 1, while a C comparison of the two int literals, 0 < -5, would
    // give 0. The slti rows compare as signed numbers, so 0 against -5 gives 0 there.
    const ImmediateComparison cases[] = {
        {"sltiu_zero_negative", sltiu(v0, zero, -5), 0, 1},
        {"sltiu_zero_positive", sltiu(v0, zero, 5), 0, 1},
        {"sltiu_zero_zero", sltiu(v0, zero, 0), 0, 0},
        {"sltiu_below_negative", sltiu(v0, t0, -5), minus_six, 1},
        {"sltiu_at_negative", sltiu(v0, t0, -5), ~uint64_t{4}, 0},
        {"sltiu_positive_against_negative", sltiu(v0, t0, -5), 7, 1},
        {"slti_zero_negative", imm(0x0A, v0, zero, -5), 0, 0},
        {"slti_zero_positive", imm(0x0A, v0, zero, 5), 0, 1},
        {"slti_below_negative", imm(0x0A, v0, t0, -5), minus_six, 1},
    };
    std::string program = "#include <stdio.h>\n#include <string.h>\n#include \"tavrin/translated.h\"\n";
    std::string calls;
    for (const ImmediateComparison& c : cases) {
        // rdram is cast to void because -Wextra also warns about unused parameters, and a
        // comparison reads no guest memory. That is also why main can pass 0 for it.
        program += std::string("static void compare_") + c.name +
                   "(uint8_t* restrict rdram, tavrin_context* ctx) {\n    (void)rdram;\n    " +
                   text_of(c.word) + "}\n";
        // The context is cleared before each call, so no case sees registers from the one before.
        // r2 starts at 99, a value no comparison can produce, so a statement that fails to write
        // its result shows up in the output.
        calls +=
            fmt::format("    memset(&ctx, 0, sizeof ctx);\n    ctx.r8 = {:#x}ull;\n    ctx.r2 = 99;\n"
                        "    compare_{}(0, &ctx);\n    printf(\"{} %llu\\n\", (unsigned long long)ctx.r2);\n",
                        c.t0, c.name, c.name);
    }
    program += "int main(void) {\n    tavrin_context ctx;\n" + calls + "    return 0;\n}\n";
    std::string expected;
    // Goes through the cases in the same order as the calls above, since the whole output is
    // compared as one string.
    for (const ImmediateComparison& c : cases) {
        expected += fmt::format("{} {}\n", c.name, c.expected_v0);
    }

    // In C, -Wextra adds the warning about comparing signed with unsigned operands, which makes
    // the type given to the literal 0 and to the immediate part of what is tested.
    expect_program_output("immediate_compare", program, "-Wall -Wextra -Werror", expected);
}

// FPU statements as the generator writes them (in the 64-bit slot form and in the plain
// form) against the same instructions written plainly by hand (each slot through its union
// views, odd words through the context's f_odd pointer), run side by side in both register
// modes and the four rounding modes: registers, memory and the condition must come out bit
// for bit the same.
constexpr uint32_t mtc1(uint32_t rt, uint32_t fs) {
    // The general register goes into the rt field and the floating-point register into fs. The
    // funct bits stay 0, because the 4 in the rs field already selects the move.
    return (0x11u << 26) | (4u << 21) | (rt << 16) | (fs << 11);
}

// A short run of instructions and the C statements that have the same effect, written by hand. The
// words are translated one by one and joined, so later instructions see the registers set by
// earlier ones.
struct FpuSequence {
    const char* name;
    std::vector<uint32_t> words;
    std::string reference;
};

TEST(CGenFpuSlots, StatementsMatchThePlainFormInBothRegisterModes) {
    // Odd word n is f_odd[(n - 1) * 2], where f_odd points 1 + fr words into the slots, two words
    // to a slot. For n = 3 the index is 4: with fr = 0 that is word 5, the second word of slot 2,
    // and with fr = 1 it is word 6, the first word of slot 3. One reference line thus serves both
    // register modes.
    std::vector<FpuSequence> sequences = {
        {"mtc1_odd", {mtc1(t0, 3)}, "ctx->f_odd[(3 - 1) * 2] = ctx->r8;"},
        {"mtc1_even", {mtc1(t0, 2)}, "ctx->f2.u32l = ctx->r8;"},
        {"mfc1_odd", {mfc1(v0, 3)}, "ctx->r2 = (int32_t)ctx->f_odd[(3 - 1) * 2];"},
        {"mfc1_even", {mfc1(v0, 2)}, "ctx->r2 = (int32_t)ctx->f2.u32l;"},
        {"lwc1_odd", {lwc1(5, 4, a0)}, "ctx->f_odd[(5 - 1) * 2] = MEM_W(ctx->r4, 0X4);"},
        {"swc1_odd", {swc1(5, 8, a0)}, "MEM_W(0X8, ctx->r4) = ctx->f_odd[(5 - 1) * 2];"},
        {"word_pair_then_double",
         {mtc1(t0, 0), mtc1(t1, 1), fpu_d(0x00, 6, 0, 0), mfc1(v0, 7), mfc1(v1, 6)},
         "ctx->f0.u32l = ctx->r8; ctx->f_odd[(1 - 1) * 2] = ctx->r9; ctx->f6.d = ctx->f0.d + ctx->f0.d;"
         " ctx->r2 = (int32_t)ctx->f_odd[(7 - 1) * 2]; ctx->r3 = (int32_t)ctx->f6.u32l;"},
        {"cvt_d_w_from_odd", {fpu_w(0x21, 4, 3)}, "ctx->f4.d = CVT_D_W(ctx->f_odd[(3 - 1) * 2]);"},
        {"trunc_w_d_into_odd", {fpu_d(0x0D, 3, 4, 0)}, "ctx->f_odd[(3 - 1) * 2] = plain_trunc_w(ctx->f4.d);"},
        {"cvt_w_s_into_odd",
         {fpu_s(0x24, 1, 2, 0)},
         "ctx->f_odd[(1 - 1) * 2] = plain_round_w((double)ctx->f2.fl);"},
        {"cvt_s_d_single_keeps_high_half", {fpu_d(0x20, 3, 4, 0)}, "ctx->f3.fl = CVT_S_D(ctx->f4.d);"},
        {"sqrt_d", {fpu_d(0x04, 2, 4, 0)}, "ctx->f2.d = sqrt(ctx->f4.d);"},
        {"sqrt_d_negative",
         {fpu_d(0x07, 4, 4, 0), fpu_d(0x04, 2, 4, 0)},
         "ctx->f4.d = -ctx->f4.d; ctx->f2.d = sqrt(ctx->f4.d);"},
        {"sqrt_s", {fpu_s(0x04, 3, 2, 0)}, "ctx->f3.fl = sqrtf(ctx->f2.fl);"},
        {"div_s_into_even", {fpu_s(0x03, 6, 2, 4)}, "ctx->f6.fl = DIV_S(ctx->f2.fl, ctx->f4.fl);"},
        {"c_lt_d", {fpu_d(0x3C, 0, 2, 4)}, "c1cs = ctx->f2.d < ctx->f4.d;"},
    };
    // Conversions of values at and past the ends of the integer ranges, and of a NaN, loaded
    // from the guest words set up below.
    const char* const conversion_reference =
        "ctx->f10.u32l = plain_round_w(ctx->f8.d); ctx->f_odd[(11 - 1) * 2] = plain_trunc_w(ctx->f8.d);"
        " ctx->f12.u64 = plain_round_l(ctx->f8.d); ctx->f14.fl = (float)ctx->f8.d;";
    // Offsets are relative to a0, which set_up points at 0x80000010, while the source doubles
    // start at 0x80000020. Offset 0x10 is therefore the first of them, and each following one is 8
    // bytes further. A change to the table in set_up must be matched here.
    const std::pair<const char*, int16_t> conversion_sources[] = {
        {"conversions_past_the_word_range", 0x10},
        {"conversions_nan", 0x18},
        {"conversions_below_the_lowest_word", 0x20},
        {"conversions_a_half_below_the_word_end", 0x28},
        {"conversions_past_the_doubleword_range", 0x30}};
    for (const auto& [name, offset] : conversion_sources) {
        // Each source is loaded into f8 and converted four ways: rounded to a word, truncated to a
        // word, rounded to a doubleword and narrowed to single. 2^31 - 0.5 shows why this needs
        // all rounding modes: truncated it is 2147483647, but rounded to nearest or upward it
        // becomes 2^31, is out of range and must give INT32_MIN.
        sequences.push_back(
            {name,
             {ldc1(8, offset, a0), fpu_d(0x24, 10, 8, 0), fpu_d(0x0D, 11, 8, 0), fpu_d(0x25, 12, 8, 0),
              fpu_d(0x20, 14, 8, 0)},
             "ctx->f8.u64 = LD(ctx->r4, " + std::to_string(offset) + "); " + conversion_reference});
    }
    // The helpers test the range so that a NaN, for which both comparisons are false, also takes
    // the INT32_MIN or INT64_MIN path. plain_trunc_w admits values down to just above -2147483649,
    // because -2147483648.5 truncates to -2147483648, which still fits; the rounding helpers
    // compare after rounding instead.
    std::string program =
        "#include \"tavrin/translated.h\"\n#include <stdio.h>\n#include <string.h>\n"
        "typedef void case_func(uint8_t* restrict rdram, tavrin_context* ctx);\n"
        "/* Conversions to integers written out: the current rounding mode, and the most\n"
        "   negative value for a NaN or a result out of range. */\n"
        "static int32_t plain_round_w(double x) {\n"
        "    double r = nearbyint(x);\n"
        "    return (r >= -2147483648.0 && r < 2147483648.0) ? (int32_t)r : INT32_MIN;\n"
        "}\n"
        "static int64_t plain_round_l(double x) {\n"
        "    double r = nearbyint(x);\n"
        "    return (r >= -9223372036854775808.0 && r < 9223372036854775808.0) ? (int64_t)r\n"
        "                                                                     : INT64_MIN;\n"
        "}\n"
        "static int32_t plain_trunc_w(double x) {\n"
        "    return (x > -2147483649.0 && x < 2147483648.0) ? (int32_t)x : INT32_MIN;\n"
        "}\n";
    // Shared by generated and reference functions alike, so both kinds have the locals that a
    // statement may name, such as c1cs for a comparison.
    const char* head = "(uint8_t* restrict rdram, tavrin_context* ctx) {\n"
                       "    uint64_t hi = 0, lo = 0, result = 0;\n"
                       "    int c1cs = 0;\n"
                       "    uint32_t fpu_mode = 0;\n"
                       "    (void)hi; (void)lo; (void)result; (void)fpu_mode;\n";
    std::string table =
        "static const struct { const char* name; case_func* generated; case_func* plain; } cases[] = {\n";
    // Three functions come from each sequence: the slot form, the plain form and the hand-written
    // reference. All three have the same signature, so the table can pair them.
    for (const FpuSequence& c : sequences) {
        // The 64-bit slot form, and the plain form of every slot.
        std::string text, plain_text;
        for (uint32_t word : c.words) {
            text += text_of(word);
            // The empty relocation is passed only to reach the third argument, the slot mask.
            plain_text += text_of(word, {}, 0xFFFFFFFFu);
        }
        // Makes sure the two texts really are the two forms: the slot form must not touch half a
        // slot through a view or through f_odd, and the plain form must not use the double
        // accessor. Otherwise the run below could compare one form twice without showing it.
        EXPECT_EQ(text.find(".u32l"), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("f_odd"), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(plain_text.find("FPR_D("), std::string::npos) << c.name << ": " << plain_text;
        // The condition is a local variable, so it is copied to r31 at the end, where the
        // comparison of the two contexts can see it. No sequence uses r31 for anything else.
        program += std::string("static void generated_") + c.name + head + text + "    ctx->r31 = c1cs;\n}\n";
        program += std::string("static void generated_plain_") + c.name + head + plain_text +
                   "    ctx->r31 = c1cs;\n}\n";
        program += std::string("static void plain_") + c.name + head + "    " + c.reference +
                   "\n    ctx->r31 = c1cs;\n}\n";
        // Two rows per sequence, both measured against the same reference function, so a
        // difference is reported with the form that caused it.
        table += std::string("    {\"") + c.name + "\", generated_" + c.name + ", plain_" + c.name + "},\n";
        table += std::string("    {\"") + c.name + " (plain form)\", generated_plain_" + c.name + ", plain_" +
                 c.name + "},\n";
    }
    program += table + "};\n";
    // Every row runs in both register modes and four rounding modes, each time on freshly set up
    // contexts and memory. The contexts are compared only up to f_odd, because that pointer leads
    // into its own context and so differs between the two. The rounding mode is set after set_up,
    // whose arithmetic therefore runs in round-to-nearest, and is put back before anything is
    // compared or printed.
    program += R"(
/* Every slot a normal double with distinct halves; a0 points at guest words. */
static void set_up(tavrin_context* ctx, uint8_t* rdram, int fr) {
    memset(ctx, 0, sizeof *ctx);
    memset(rdram, 0, 128);
    fpr* slots = &ctx->f0;
    for (int n = 0; n < 32; n++) {
        slots[n].d = (n + 1) * 1.3 * (n % 3 == 0 ? -1 : 1);
        slots[n].u32l ^= 0x01010101u * (uint32_t)n;
    }
    ctx->r8 = (gpr)(int64_t)(int32_t)0xC0A00001u; /* -5.0000005 as a double's high word */
    ctx->r9 = (gpr)(int64_t)(int32_t)0x12345678u;
    ctx->r4 = (gpr)(int64_t)(int32_t)0x80000010u;
    static const uint32_t conversion_sources[] = {
        0x41F00000u, 0x00000001u, /* 2^32 and a little */
        0x7FF80000u, 0x00000000u, /* NaN */
        0xC1E00000u, 0x00100000u, /* a little below -2^31 */
        0x41DFFFFFu, 0xFFE00000u, /* 2^31 - 0.5 */
        0x43E00000u, 0x00000000u, /* 2^63 */
    };
    for (int i = 0; i < 8; i++) {
        tavrin_mem_set_word(rdram, 0x80000000u + 4u * (uint32_t)i, 0x40490FDBu + (uint32_t)i * 0x11u);
    }
    for (int i = 0; i < 10; i++) {
        tavrin_mem_set_word(rdram, 0x80000020u + 4u * (uint32_t)i, conversion_sources[i]);
    }
    ctx->fr_mode = (uint8_t)fr;
    ctx->f_odd = (uint32_t*)(void*)&ctx->f0 + 1 + fr;
}

int main(void) {
    static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    static uint8_t memory_a[128], memory_b[128];
    int failures = 0;
    for (int fr = 0; fr < 2; fr++) {
        for (int m = 0; m < 4; m++) {
            for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
                tavrin_context a, b;
                set_up(&a, memory_a, fr);
                set_up(&b, memory_b, fr);
                fesetround(modes[m]);
                cases[i].generated(memory_a, &a);
                cases[i].plain(memory_b, &b);
                fesetround(FE_TONEAREST);
                if (memcmp(&a, &b, offsetof(tavrin_context, f_odd)) != 0 || memcmp(memory_a, memory_b, 128) != 0) {
                    printf("%s differs (register mode %d, rounding mode %d)\n", cases[i].name, fr, m);
                    failures++;
                }
            }
        }
    }
    printf("%d differ\n", failures);
    return failures != 0;
}
)";

    // -frounding-math stops the compiler from assuming round-to-nearest, for instance when folding
    // constants. -ffp-contract=off keeps it from fusing a multiplication and an addition, which
    // would round once instead of twice. Any difference adds a line to the output and makes the
    // program exit with 1, so the test fails on both counts.
    expect_program_output("fpu_slots", program, "-Wall -Werror -frounding-math -ffp-contract=off",
                          "0 differ\n");
}

// The operations outside the tables, each called once, in declaration order.
TEST(CGenOperations, FixedTexts) {
    ModBuilder m;
    const uint16_t s = m.add_section(0x81000000, 0x100);
    m.add_function(s, "callee_fn", 0x81000000, {jr(ra), nop()});
    // Imports, events and original symbols are looked up by index in call_reference; each list has
    // one entry, so index 0 is used for all three.
    m.context.imports.push_back({.name = "osRecvMesg_tavrin"});
    m.context.declared_events.push_back({.name = "score_changed"});
    m.context.original_symbols.push_back({.name = "func_80012345"});
    JumpTable table;
    table.vram = 0x81000200;
    // The address of the jr, not that of the table, gives the saved index its name:
    // jr_addend_81000010.
    table.jr_vram = 0x81000010;

    std::ostringstream out;
    CGenerator gen(out);
    // Returns what was written since the previous call and empties the stream, so each expectation
    // covers just the calls made right before it.
    auto take = [&out] {
        std::string text = out.str();
        out.str({});
        return text;
    };
    // A called function may change the rounding or register mode, so TAVRIN_FPU_MODE_MAY_CHANGE
    // follows each call on the same line. The texts below show the same after syscalls, breaks,
    // events and writes to the FPU control register.
    gen.call_lookup_address(0x80001234);
    EXPECT_EQ(take(), "LOOKUP_FUNC(0x80001234)(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.call_lookup_register(25);
    EXPECT_EQ(take(), "LOOKUP_FUNC(ctx->r25)(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.call_reference(m.context, import_section_index, 0, 0);
    EXPECT_EQ(take(), "osRecvMesg_tavrin(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.call_reference(m.context, event_section_index, 0, 0);
    EXPECT_EQ(take(), "score_changed(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    // 4 is an ordinary section number, neither the import nor the event index, so the name comes
    // from the original symbols. The offset 0x40 leaves no trace in the text.
    gen.call_reference(m.context, 4, 0, 0x40);
    EXPECT_EQ(take(), "func_80012345(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.call_local(m.context, 0);
    EXPECT_EQ(take(), "callee_fn(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.call_named("static_0_81000040");
    EXPECT_EQ(take(), "static_0_81000040(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.jump_to_label("L_81000010");
    EXPECT_EQ(take(), "    goto L_81000010;\n");
    gen.place_label("after_3");
    EXPECT_EQ(take(), "after_3:\n");
    gen.declare_jump_table_addend(table, 4);
    EXPECT_EQ(take(), "gpr jr_addend_81000010 = ctx->r4;\n");
    gen.close_branch();
    EXPECT_EQ(take(), "}\n");
    // The saved value is a byte offset into a table of 4-byte entries, so shifting it right by 2
    // gives the entry number that the case labels use.
    gen.open_switch(m.context, table, 2);
    EXPECT_EQ(take(), "switch (jr_addend_81000010 >> 2) {\n");
    gen.switch_case(1, "L_81000020");
    EXPECT_EQ(take(), "case 1: goto L_81000020; break;\n");
    gen.switch_error(0x81000010, 0x81000200);
    EXPECT_EQ(take(), "default: switch_error(__func__, 0x81000010, 0x81000200);\n");
    gen.close_switch();
    EXPECT_EQ(take(), "}\n");
    gen.function_return(m.context, 0);
    EXPECT_EQ(take(), "return;\n");
    // The flag is read when the return is written, not when the generator is made, so switching it
    // on here changes the next text of the same generator.
    m.context.emit_trace_entries = true;
    gen.function_return(m.context, 0);
    EXPECT_EQ(take(), "TRACE_RETURN()\n    return;\n");
    gen.check_fr_mode(3);
    EXPECT_EQ(take(), "CHECK_FR(ctx, 3);\n    ");
    // check_nan ends with a space instead of a newline, so several checks and the statement they
    // guard share one line. That is why both are taken together.
    gen.check_nan(12, false);
    gen.check_nan(14, true);
    EXPECT_EQ(take(), "NAN_CHECK(ctx->f12.fl); NAN_CHECK(ctx->f14.d); ");
    gen.read_cop0_status(8);
    EXPECT_EQ(take(), "ctx->r8 = cop0_status_read(ctx);\n");
    gen.write_cop0_status(8);
    EXPECT_EQ(take(), "cop0_status_write(ctx, ctx->r8);");
    gen.read_cop1_cs(9);
    EXPECT_EQ(take(), "ctx->r9 = get_cop1_cs();\n");
    gen.write_cop1_cs(0);
    EXPECT_EQ(take(), "set_cop1_cs(0); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.syscall(0x81000040);
    EXPECT_EQ(take(),
              "tavrin_syscall_handler(rdram, ctx, 0x81000040); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    // The address is written in decimal here, 0x8010001C being 2148532252, whereas the syscall
    // text above uses hexadecimal.
    gen.break_trap(0x8010001C);
    EXPECT_EQ(take(), "do_break(2148532252); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.pause_self();
    EXPECT_EQ(take(), "pause_self(rdram); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    // The number is relative to the module: base_event_index is added when the translated code
    // runs.
    gen.trigger_event(2);
    EXPECT_EQ(
        take(),
        "tavrin_trigger_event(rdram, ctx, base_event_index + 2); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n");
    gen.comment("0x81000000: jr ra");
    EXPECT_EQ(take(), "// 0x81000000: jr ra\n");
}

// Products and quotients. div and divu go through the header's guarded helpers (a zero
// divisor must not fault the host), not the plain C operators.
TEST(CGenOperations, MulDivTexts) {
    struct Row {
        InstrId id;
        const char* text;
    };
    // The 32-bit products are formed in 64 bits, then split: lo takes the low word and hi the high
    // word, each sign-extended by S32. The last row shows that an id which is neither product nor
    // quotient writes nothing and raises no error.
    const Row rows[] = {
        {InstrId::mult,
         "result = S64(S32(ctx->r4)) * S64(S32(ctx->r5)); lo = S32(result >> 0); hi = S32(result >> 32);\n"},
        {InstrId::multu,
         "result = U64(U32(ctx->r4)) * U64(U32(ctx->r5)); lo = S32(result >> 0); hi = S32(result >> 32);\n"},
        {InstrId::dmult, "DMULT(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\n"},
        {InstrId::dmultu, "DMULTU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"},
        {InstrId::div, "DIV32(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\n"},
        {InstrId::divu, "DIVU32(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"},
        {InstrId::ddiv, "DDIV(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\n"},
        {InstrId::ddivu, "DDIVU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"},
        {InstrId::addu, ""},
    };
    for (const Row& row : rows) {
        std::ostringstream out;
        CGenerator gen(out);
        gen.mul_div(row.id, a0, a1);
        EXPECT_EQ(out.str(), row.text) << instr_name(row.id);
    }
    std::ostringstream out;
    CGenerator gen(out);
    // As an operand, register 0 becomes the literal 0 here too, inside the same cast as a real
    // register.
    gen.mul_div(InstrId::div, zero, a1);
    EXPECT_EQ(out.str(), "DIV32(S64(0), S64(ctx->r5), &lo, &hi);\n");
}

// ---------------------------------------------------------------------------------------
// Whole functions through the driver.
// ---------------------------------------------------------------------------------------

constexpr uint32_t F = 0x81000000;
// Lies 0x100 bytes after F, so a test that puts a callee here needs a section larger than that;
// the division test makes one of 0x200 bytes.
constexpr uint32_t G = 0x81000100;

// Runs the driver on one function of the module, chosen by its index in the order of the
// add_function calls, and returns the C text. A caller that passes no ok pointer gets a test
// failure if translation fails.
std::string translate(ModBuilder& m, size_t index, bool* ok = nullptr) {
    std::ostringstream out;
    // The driver needs one list per section, so this must be sized after the last add_section
    // call.
    std::vector<std::vector<uint32_t>> statics(m.context.sections.size());
    // Whatever the driver prints is captured and dropped. GoogleTest allows one capture of each
    // stream at a time, so both must be ended before the next call; an exception would skip that,
    // and translate is therefore for functions that are not expected to throw.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool result = translate_function(m.context, index, out, statics, false);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (ok != nullptr) {
        *ok = result;
    } else {
        EXPECT_TRUE(result);
    }
    return out.str();
}

TEST(CGenFunctions, DivisionWithTrapAndCall) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x200);
    // The jal's delay slot appears twice in the text: before the call, where it takes effect, and
    // again at its own address, with goto after_0 jumping over the second copy. The trap becomes a
    // do_break with the address of the teq: 2164260868 is 0x81000004.
    m.add_function(s, "divide_and_report", F,
                   {div(a0, a1), teq(a1, zero, 7), mflo(a0), jal(G), nop(), jr(ra), nop()});
    m.add_function(s, "report", G, {jr(ra), nop()});
    EXPECT_EQ(translate(m, 0),
              "TAVRIN_FUNC void divide_and_report(uint8_t* restrict rdram, tavrin_context* ctx) {\n"
              "    uint64_t hi = 0, lo = 0, result = 0;\n"
              "    int c1cs = 0;\n"
              "    uint32_t fpu_mode = 0;\n"
              "    // 0x81000000: div zero,a0,a1\n"
              "    DIV32(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\n"
              "    // 0x81000004: teq a1,zero,0x7\n"
              "    if (ctx->r5 == 0) {\n"
              "        do_break(2164260868);"
              " TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n"
              "    }\n"
              "    // 0x81000008: mflo a0\n"
              "    ctx->r4 = lo;\n"
              "    // 0x8100000C: jal 0x81000100\n"
              "    // 0x81000010: nop\n"
              "\n"
              "    report(rdram, ctx); TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);\n"
              "        goto after_0;\n"
              "    // 0x81000010: nop\n"
              "\n"
              "    after_0:\n"
              "    // 0x81000014: jr ra\n"
              "    // 0x81000018: nop\n"
              "\n"
              "    return;\n"
              "    // 0x81000018: nop\n"
              "\n"
              ";}\n");
}

// A branch-likely, and a label just before the end: the final ";" gives it a statement.
TEST(CGenFunctions, BranchLikelyAndLabelAtTheEnd) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    // The delay slot of a branch-likely runs only when the branch is taken, so its statement
    // stands inside the if. The copy at its own address is passed over by goto skip_0 when the
    // branch is not taken.
    m.add_function(s, "count_up", F,
                   {addiu(v0, v0, 1), beql(v0, a0, offset(F + 4, F + 0x10)), addiu(v1, v1, 1),
                    b(offset(F + 0xC, F)), nop()});
    // The b at F + 0xC jumps back to F; beql jumps to F + 0x10, the final nop.
    const std::string text = translate(m, 0);
    EXPECT_EQ(text, "TAVRIN_FUNC void count_up(uint8_t* restrict rdram, tavrin_context* ctx) {\n"
                    "    uint64_t hi = 0, lo = 0, result = 0;\n"
                    "    int c1cs = 0;\n"
                    "    uint32_t fpu_mode = 0;\n"
                    "L_81000000:\n"
                    "    // 0x81000000: addiu v0,v0,1\n"
                    "    ctx->r2 = ADD32(ctx->r2, 0X1);\n"
                    "    // 0x81000004: beql v0,a0,L_81000010\n"
                    "    if (ctx->r2 == ctx->r4) {\n"
                    "        // 0x81000008: addiu v1,v1,1\n"
                    "        ctx->r3 = ADD32(ctx->r3, 0X1);\n"
                    "            goto L_81000010;\n"
                    "    }\n"
                    "    goto skip_0;\n"
                    "    // 0x81000008: addiu v1,v1,1\n"
                    "    ctx->r3 = ADD32(ctx->r3, 0X1);\n"
                    "    skip_0:\n"
                    "    // 0x8100000C: b L_81000000\n"
                    "    // 0x81000010: nop\n"
                    "\n"
                    "        goto L_81000000;\n"
                    "L_81000010:\n"
                    "    // 0x81000010: nop\n"
                    "\n"
                    ";}\n");
}

TEST(CGenFunctions, JumpTableAndTrace) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x400);
    // The usual shape of a bounded table jump: a0 is checked against 3, scaled by 4 in the
    // branch's delay slot, and added to the table address 0x81000200 built by lui and addiu. The
    // lw at F + 0x18 reads the entry and the jr at F + 0x1C jumps to it; values out of range go to
    // F + 0x2C.
    m.add_function(s, "pick", F,
                   {sltiu(v0, a0, 3), beq(v0, zero, offset(F + 4, F + 0x2C)), sll(a0, a0, 2), lui(v1, 0x8100),
                    addiu(v1, v1, 0x200), addu(a0, v1, a0), lw(v0, 0, a0), jr(v0), nop(), jr(ra),
                    addiu(v0, zero, 10), jr(ra), addiu(v0, zero, 11)});
    // The three table entries, matching the bound of 3 in the code. Entries 0 and 2 share a
    // target, so two cases must lead to the same label.
    m.put_word(s, 0x81000200, F + 0x24);
    m.put_word(s, 0x81000204, F + 0x2C);
    m.put_word(s, 0x81000208, F + 0x24);
    m.context.emit_trace_entries = true;
    const std::string text = translate(m, 0);
    // Only the parts that matter for the table are compared. The addend is saved before the addu
    // because that instruction overwrites a0: an index of 2 is 8 at this point, and 8 >> 2 selects
    // case 2.
    const char* expected_parts[] = {
        "int c1cs = 0;\n    uint32_t fpu_mode = 0;\n    TRACE_ENTRY()\n",
        "    gpr jr_addend_8100001C = ctx->r4;\n    ctx->r4 = ADD32(ctx->r3, ctx->r4);\n",
        // The table load becomes the address of the entry.
        "    // 0x81000018: lw v0,0(a0)\n    ctx->r2 = ADD32(ctx->r4, 0X0);\n",
        "    switch (jr_addend_8100001C >> 2) {\n"
        "        case 0: goto L_81000024; break;\n"
        "        case 1: goto L_8100002C; break;\n"
        "        case 2: goto L_81000024; break;\n"
        "        default: switch_error(__func__, 0x8100001C, 0x81000200);\n"
        "    }\n",
        "    TRACE_RETURN()\n    return;\n",
    };
    for (const char* part : expected_parts) {
        EXPECT_NE(text.find(part), std::string::npos) << "missing:\n" << part << "\nin:\n" << text;
    }
    EXPECT_TRUE(text.ends_with("\n;}\n"));
}

TEST(CGenFunctions, EmptyBodyIsHeadAndEnd) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    m.add_function(s, "stub", F, {jr(ra), nop()});
    // Set after add_function, so the function still has its two instructions; the flag alone makes
    // the driver leave them out, return statement included.
    m.context.functions[0].empty_body = true;
    EXPECT_EQ(translate(m, 0), "TAVRIN_FUNC void stub(uint8_t* restrict rdram, tavrin_context* ctx) {\n"
                               "    uint64_t hi = 0, lo = 0, result = 0;\n"
                               "    int c1cs = 0;\n"
                               "    uint32_t fpu_mode = 0;\n"
                               ";}\n");
}

// Slots read as single-precision operands keep the plain form (with the other slot of an odd
// word that shares them); the others, including a slot only written by a narrowing, take the
// 64-bit slot accessors.
TEST(CGenFunctions, SingleOperandsKeepTheirSlotsPlain) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    // add.s reads f12 and f14 as singles, which makes those two slots plain for the whole
    // function. Word 13 can lie in slot 12, so it takes the 32-bit accessor, while word 5 shares
    // slot 4, which is read only as a double, and keeps the other. f6 is merely written by the
    // narrowing and then read as a word, so it stays with the slot accessors.
    m.add_function(s, "f", F,
                   {fpu_s(0x00, 0, 12, 14), fpu_d(0x20, 6, 4, 0), mfc1(v0, 6), mfc1(v1, 13), mfc1(a0, 5),
                    fpu_d(0x02, 8, 8, 10), jr(ra), nop()});
    const std::string text = translate(m, 0);
    for (const char* expected :
         {"SET_FPR_S(ctx->f0, ctx->f12.fl + ctx->f14.fl);\n",
          "SET_FPR_S(ctx->f6, CVT_S_D(FPR_D(ctx->f4)));\n", "ctx->r2 = (int32_t)FPR_W(ctx->f6);\n",
          "ctx->r3 = (int32_t)FPR_ODD_WORD32(ctx, 12, 13);\n",
          "ctx->r4 = (int32_t)FPR_ODD_WORD(ctx, 4, 5);\n",
          "SET_FPR_D(ctx->f8, MUL_D(FPR_D(ctx->f8), FPR_D(ctx->f10)));\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    }
}

// write_cop0_status leaves the next statement on its line.
TEST(CGenFunctions, StatusWriteSharesItsLine) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    // Register 12 of coprocessor 0 is the status register. An instruction follows the write on
    // purpose, since the shared line only shows when there is more text to come.
    m.add_function(s, "fr_on", F, {mtc0(t0, 12), addiu(v0, zero, 1), jr(ra), nop()});
    const std::string text = translate(m, 0);
    EXPECT_NE(text.find("    cop0_status_write(ctx, ctx->r8);    // 0x81000004: addiu v0,zero,1\n"),
              std::string::npos)
        << text;
}

// ---------------------------------------------------------------------------------------
// Failures.
// ---------------------------------------------------------------------------------------

TEST(CGenFailures, UnexpectedRelocTypeOnAnImmediate) {
    // Each of these is a type other than the high and low halves that an immediate can carry.
    for (uint8_t type : {uint8_t{2}, uint8_t{4}, uint8_t{7}}) {
        try {
            text_of(lw(v0, 0x10, a0), {type, 1, 0x10, false});
            // Reached only when text_of returns normally, so a missing exception is a failure
            // rather than a silent pass.
            ADD_FAILURE() << "no exception for type " << int(type);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unexpected reloc type " + std::to_string(type) + "\n");
        }
    }
    // An immediate-free operation ignores the relocation fields.
    EXPECT_EQ(text_of(addu(v0, a0, a1), {4, 1, 0, false}), "ctx->r2 = ADD32(ctx->r4, ctx->r5);\n");
}

// Through the driver: the exception leaves the call, after the head and earlier statements.
TEST(CGenFailures, UnexpectedRelocTypeLeavesTheDriver) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    // The lui is a valid instruction; only the relocation added to it below, a full 32-bit one,
    // makes it impossible to write. The addiu before it is there to produce output ahead of the
    // failure.
    m.add_function(s, "bad", F, {addiu(v0, zero, 1), lui(v1, 0x8100), jr(ra), nop()});
    m.add_reloc(s, F + 4, reloc_mips_32, s, 0x20);
    std::ostringstream out;
    // One list is enough because the module has a single section.
    std::vector<std::vector<uint32_t>> statics(1);
    try {
        translate_function(m.context, 0, out, statics, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unexpected reloc type 2\n");
    }
    // Statements written before the exception stay in the stream, so a caller that catches it
    // holds an incomplete function.
    EXPECT_NE(out.str().find("ctx->r2 = ADD32(0, 0X1);\n"), std::string::npos);
}

TEST(CGenFailures, UnhandledStoreKind) {
    std::ostringstream out;
    CGenerator gen(out);
    // 42 is no enumerator of StoreKind, so the generator's handling of an unknown kind can be
    // reached without a faulty table.
    const StoreOperation bad{static_cast<StoreKind>(42), OperandKind::Rt};
    try {
        gen.op_store(bad, InstructionFields{});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unhandled store op");
    }
    // The kind is rejected before any output, so no half statement is left behind.
    EXPECT_EQ(out.str(), "");
}

// ---------------------------------------------------------------------------------------
// Statements allocate nothing once the scratch strings have grown.
// ---------------------------------------------------------------------------------------

struct NullBuffer : std::streambuf {
    // Returning the character reports success. An end-of-file value would put the stream into a
    // failed state, later output would be skipped, and the test would measure almost nothing.
    int_type overflow(int_type c) override { return c; }
    // Claims that all n characters were taken, for the same reason as overflow.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace

// Operator new of this test program counts its calls (allocation_count.cpp).
long allocation_count();

namespace {

TEST(CGenPerformance, StatementsDoNotAllocate) {
    NullBuffer buffer;
    std::ostream out(&buffer);
    CGenerator gen(out);
    // A mix of value operations, a branch condition and a store, covering loads, odd
    // floating-point words and negative immediates. None needs the table of unary operations,
    // which the loop below does not consult.
    const uint32_t words[] = {slt(v0, a0, a1), addiu(a0, a0, -16), lw(v0, 0x10, a0), sw(v0, -4, sp),
                              lwl(v0, 1, a0),  bltz(a0, 4),        lwc1(3, 8, a0),   fpu_s(0x00, 0, 12, 14)};
    auto run = [&] {
        for (uint32_t word : words) {
            const Instruction instr = decode(word, F);
            InstructionFields fields = instruction_fields(instr);
            // Gives the lw a relocation so that this longer form of an operand is measured too.
            if (instr.id == InstrId::lw) {
                fields.reloc_type = reloc_mips_lo16;
                fields.reloc_section = 3;
                fields.reloc_target_offset = 0x10;
            }
            if (const BinaryOperation* op = find_binary_operation(instr.id)) {
                gen.op_binary(*op, fields);
            } else if (const BranchCondition* cond = find_branch_condition(instr.id)) {
                gen.open_branch(*cond, fields);
            } else if (const StoreOperation* op = find_store_operation(instr.id)) {
                gen.op_store(*op, fields);
            }
        }
        // Statements that do not come from the tables and so need calls of their own.
        gen.mul_div(InstrId::div, a0, a1);
        gen.call_lookup_register(25);
        gen.switch_error(F, G);
    };
    // Must use the same generator as the measured runs, so that they find its strings already
    // large enough.
    run(); // the scratch strings grow here
    const long before = allocation_count();
    // The count covers the whole test program, decoding included. Repeating the run means that
    // even one allocation per pass adds up to 100, and one that occurs only now and then has more
    // chances to show.
    for (int i = 0; i < 100; i++) {
        run();
    }
    EXPECT_EQ(allocation_count() - before, 0);
}

} // namespace
