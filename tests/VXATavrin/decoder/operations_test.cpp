// The operation tables: their shape, the entries whose details are easy to get wrong, and
// their agreement with the decoder (every load, store and conditional branch the translator
// can meet is in the right table, with the decoder's likely and link flags).
#include "VXATavrin/decoder.hpp"
#include "VXATavrin/operations.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace VXATavrin;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

namespace {

// The four tables together must form a partition of the ids they hold: each id has one entry in
// one table, and the finder of that table alone answers for it. The loops gather the counts, and
// the last loop checks them across tables.
TEST(OperationTables, SizesAndUniqueIds) {
    // The sizes are pinned, so adding or removing a table entry fails here until the number is
    // changed as well. This catches an entry lost by accident, which the loops below cannot notice
    // because they visit just the entries that are present.
    EXPECT_EQ(unary_operations().size(), 35u);
    EXPECT_EQ(binary_operations().size(), 92u);
    EXPECT_EQ(branch_conditions().size(), 20u);
    EXPECT_EQ(store_operations().size(), 10u);

    // Counts entries per id over all four tables. An id listed twice in the same table reaches 2
    // just as one listed in two tables does.
    std::map<InstrId, int> uses;
    for (const auto& e : unary_operations()) {
        ++uses[e.id];
        // The addresses are compared, not the contents, so the finder must return the record
        // stored in the table itself. The loop variable has to stay a reference: a copy would have
        // another address and the check would fail for every entry.
        EXPECT_EQ(find_unary_operation(e.id), &e.record);
    }
    for (const auto& e : binary_operations()) {
        ++uses[e.id];
        EXPECT_EQ(find_binary_operation(e.id), &e.record);
    }
    for (const auto& e : branch_conditions()) {
        ++uses[e.id];
        EXPECT_EQ(find_branch_condition(e.id), &e.record);
    }
    for (const auto& e : store_operations()) {
        ++uses[e.id];
        EXPECT_EQ(find_store_operation(e.id), &e.record);
    }
    for (const auto& [id, n] : uses) {
        EXPECT_EQ(n, 1) << instr_name(id) << " is in several tables";
        // Each null test gives 0 or 1, so the sum is the number of finders that know the id.
        // Together with the count above, this shows that no finder answers for an id belonging to
        // another table.
        const int found = (find_unary_operation(id) != nullptr) + (find_binary_operation(id) != nullptr) +
                          (find_branch_condition(id) != nullptr) + (find_store_operation(id) != nullptr);
        EXPECT_EQ(found, 1) << instr_name(id);
    }
}

// The FPU compares, reached through their encodings (cond 0..15 in order), so that the
// decoder's condition order and the table's kinds are checked together.
TEST(OperationTables, FpuComparesByCondition) {
    // Per condition: the kind for single precision; double uses the matching Double kind.
    const B single_kinds[16] = {
        B::False,           B::False,           // f, un
        B::EqualSingle,     B::EqualSingle,     // eq, ueq
        B::LessSingle,      B::LessSingle,      // olt, ult
        B::LessEqualSingle, B::LessEqualSingle, // ole, ule
        B::False,           B::False,           // sf, ngle
        B::EqualSingle,     B::EqualSingle,     // seq, ngl
        B::LessSingle,      B::LessSingle,      // lt, nge
        B::LessEqualSingle, B::LessEqualSingle, // le, ngt
    };
    // False maps to itself because a constant result has no precision. The map needs a key for
    // each kind used in single_kinds, since at() throws on a missing one.
    const std::map<B, B> double_of = {{B::False, B::False},
                                      {B::EqualSingle, B::EqualDouble},
                                      {B::LessSingle, B::LessDouble},
                                      {B::LessEqualSingle, B::LessEqualDouble}};
    for (uint32_t cond = 0; cond < 16; ++cond) {
        for (uint32_t fmt : {16u, 17u}) {
            // Builds the compare word by hand: opcode 17, the format at bit 21, ft 2 at bit 16, fs
            // 4 at bit 11, and a function field of 0x30 plus the condition. For cond 12 in single
            // precision this gives 0x4602203C, which is c.lt.s $f4,$f2.
            const Instruction in =
                decode((17u << 26) | (fmt << 21) | (2u << 16) | (4u << 11) | 0x30 | cond, 0);
            SCOPED_TRACE(in.disassemble());
            const BinaryOperation* op = find_binary_operation(in.id);
            // Stops the whole test on a missing entry, since op is dereferenced below. The trace
            // set just before names the compare that failed.
            ASSERT_NE(op, nullptr);
            const bool is_double = fmt == 17;
            // The kind does not separate ordered from unordered or signaling compares: conditions
            // 4, 5, 12 and 13 all expect LessSingle for format 16 and LessDouble for format 17.
            EXPECT_EQ(op->kind, is_double ? double_of.at(single_kinds[cond]) : single_kinds[cond]);
            EXPECT_EQ(op->output, O::FpuCondition);
            EXPECT_EQ(op->inputs[0], is_double ? O::FsDouble : O::FsSingle);
            EXPECT_EQ(op->inputs[1], is_double ? O::FtDouble : O::FtSingle);
            EXPECT_TRUE(op->check_fr);
            EXPECT_FALSE(op->check_nan);
        }
    }
}

// Entries whose details matter to the generated code.
TEST(OperationTables, BinaryEntries) {
    // One expected record per row. The rows are filled by position, so the member order is part of
    // the data: t1 and in1 describe the first input, t2 and in2 the second, and exchanging two
    // members of the same type would still compile.
    struct Case {
        InstrId id;
        B kind;
        O output;
        U t1, t2;
        O in1, in2;
        bool fr, nan;
    };
    // Shifts take rt as the value and rs or the shift field as the amount, the reverse of the
    // arithmetic rows. srl needs the zero extension because registers are 64 bits wide:
    // 0xFFFFFFFF80000000 shifted right by 4 must give 0x08000000, not a low word of 0xF8000000.
    // Amounts from a register are masked to 5 bits for 32-bit shifts and 6 bits for 64-bit ones.
    // sltiu compares unsigned yet sign-extends its immediate, so 0xFFFF stands for the largest
    // 64-bit value.
    const Case cases[] = {
        {InstrId::negu, B::Sub32, O::Rd, U::Identity, U::Identity, O::Rs, O::Rt, false, false},
        {InstrId::sub, B::Sub32, O::Rd, U::Identity, U::Identity, O::Rs, O::Rt, false, false},
        {InstrId::dsubu, B::Sub64, O::Rd, U::Identity, U::Identity, O::Rs, O::Rt, false, false},
        {InstrId::srl, B::ShiftRightLogical32, O::Rd, U::ZeroExtend32, U::Identity, O::Rt, O::ShiftAmount,
         false, false},
        {InstrId::sra, B::ShiftRightArith32, O::Rd, U::AsSigned64, U::Identity, O::Rt, O::ShiftAmount, false,
         false},
        {InstrId::srav, B::ShiftRightArith32, O::Rd, U::AsSigned64, U::Mask5, O::Rt, O::Rs, false, false},
        {InstrId::dsllv, B::ShiftLeft64, O::Rd, U::Identity, U::Mask6, O::Rt, O::Rs, false, false},
        {InstrId::dsll32, B::ShiftLeft64, O::Rd, U::Identity, U::Identity, O::Rt, O::ShiftAmount32, false,
         false},
        {InstrId::dsrl32, B::ShiftRightLogical64, O::Rd, U::AsUnsigned64, U::Identity, O::Rt,
         O::ShiftAmount32, false, false},
        {InstrId::dsra32, B::ShiftRightArith64, O::Rd, U::AsSigned64, U::Identity, O::Rt, O::ShiftAmount32,
         false, false},
        {InstrId::slti, B::Less, O::Rt, U::AsSigned64, U::Identity, O::Rs, O::ImmSigned16, false, false},
        {InstrId::sltiu, B::Less, O::Rt, U::AsUnsigned64, U::Identity, O::Rs, O::ImmSigned16, false, false},
        {InstrId::sltu, B::Less, O::Rd, U::AsUnsigned64, U::AsUnsigned64, O::Rs, O::Rt, false, false},
        {InstrId::andi, B::And, O::Rt, U::Identity, U::Identity, O::Rs, O::ImmUnsigned16, false, false},
        {InstrId::daddiu, B::Add64, O::Rt, U::Identity, U::Identity, O::Rs, O::ImmSigned16, false, false},
        {InstrId::div_d, B::DivDouble, O::FdDouble, U::Identity, U::Identity, O::FsDouble, O::FtDouble, true,
         true},
        {InstrId::lwu, B::LoadWordUnsigned, O::Rt, U::Identity, U::Identity, O::Rs, O::ImmSigned16, false,
         false},
        {InstrId::ldr, B::LoadDoublewordRight, O::Rt, U::Identity, U::Identity, O::Rs, O::ImmSigned16, false,
         false},
        {InstrId::lwc1, B::LoadWord, O::FtLowWord, U::Identity, U::Identity, O::Rs, O::ImmSigned16, false,
         false},
        {InstrId::ldc1, B::LoadDoubleword, O::FtDoubleword, U::Identity, U::Identity, O::Rs, O::ImmSigned16,
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(instr_name(c.id));
        const BinaryOperation* op = find_binary_operation(c.id);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->kind, c.kind);
        EXPECT_EQ(op->output, c.output);
        EXPECT_EQ(op->input_transforms[0], c.t1);
        EXPECT_EQ(op->input_transforms[1], c.t2);
        EXPECT_EQ(op->inputs[0], c.in1);
        EXPECT_EQ(op->inputs[1], c.in2);
        EXPECT_EQ(op->check_fr, c.fr);
        EXPECT_EQ(op->check_nan, c.nan);
    }
}

// Covers the one-input records, where the operand kind matters as much as the operation: the same
// FPU register can be read as a float, a double, a low word or a raw doubleword.
TEST(OperationTables, UnaryEntries) {
    struct Case {
        InstrId id;
        U kind;
        O output, input;
        bool fr, nan;
    };
    // mtc1 writes to an Fs kind because its encoding keeps the FPU register in the fs field even
    // when that register is the destination. Conversions name the integer side by width, so
    // cvt_s_w reads FsLowWord and cvt_d_l reads FsDoubleword; both expect no NaN check, as an
    // integer source cannot hold a NaN.
    const Case cases[] = {
        {InstrId::lui, U::LuiShift, O::Rt, O::ImmUnsigned16, false, false},
        {InstrId::mfc1, U::TruncateToInt32, O::Rt, O::FsLowWord, false, false},
        {InstrId::mtc1, U::Identity, O::FsLowWord, O::Rt, false, false},
        {InstrId::dmfc1, U::Identity, O::Rt, O::FsDoubleword, false, false},
        {InstrId::mflo, U::Identity, O::Rd, O::Lo, false, false},
        {InstrId::mthi, U::Identity, O::Hi, O::Rs, false, false},
        {InstrId::mov_d, U::Identity, O::FdDouble, O::FsDouble, true, false},
        {InstrId::neg_s, U::NegateSingle, O::FdSingle, O::FsSingle, true, true},
        {InstrId::sqrt_d, U::SqrtDouble, O::FdDouble, O::FsDouble, true, true},
        {InstrId::cvt_s_w, U::CvtSFromW, O::FdSingle, O::FsLowWord, true, false},
        {InstrId::cvt_s_d, U::CvtSFromD, O::FdSingle, O::FsDouble, true, true},
        {InstrId::cvt_l_s, U::CvtLFromS, O::FdDoubleword, O::FsSingle, true, true},
        {InstrId::cvt_d_l, U::CvtDFromL, O::FdDouble, O::FsDoubleword, true, false},
        {InstrId::trunc_w_s, U::TruncWFromS, O::FdLowWord, O::FsSingle, true, false},
        {InstrId::floor_w_d, U::FloorWFromD, O::FdLowWord, O::FsDouble, true, false},
        {InstrId::round_w_d, U::RoundWFromD, O::FdLowWord, O::FsDouble, true, false},
        {InstrId::ceil_w_s, U::CeilWFromS, O::FdLowWord, O::FsSingle, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(instr_name(c.id));
        const UnaryOperation* op = find_unary_operation(c.id);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->kind, c.kind);
        EXPECT_EQ(op->output, c.output);
        EXPECT_EQ(op->input, c.input);
        EXPECT_EQ(op->check_fr, c.fr);
        EXPECT_EQ(op->check_nan, c.nan);
    }
}

// Every conditional branch the translator meets (all but the coprocessor 0 and 2 ones) is in
// the branch table, with the decoder's likely and link flags; the register branches compare
// rs taken as signed with zero.
TEST(OperationTables, BranchTableMatchesDecoder) {
    // Collects the ids that must have a table entry, so that their number can be compared with the
    // table size after the loop.
    std::set<InstrId> branches;
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        const auto id = static_cast<InstrId>(i);
        const InstrDescriptor& d = descriptor(id);
        // The prefixes also cover the likely forms, such as bc0fl and bc2tl, while the bc1
        // branches stay in because the FPU condition is handled by the table.
        if ((d.flags & F_BRANCH) == 0 || id == InstrId::b || d.name.starts_with("bc0") ||
            d.name.starts_with("bc2")) {
            continue;
        }
        branches.insert(id);
        SCOPED_TRACE(d.name);
        const BranchCondition* br = find_branch_condition(id);
        ASSERT_NE(br, nullptr);
        // The flags are reduced to bool before the comparison, since the masked value is the flag
        // bit itself and need not be 1.
        EXPECT_EQ(br->likely, (d.flags & F_LIKELY) != 0);
        EXPECT_EQ(br->link, (d.flags & F_LINK) != 0);
        EXPECT_EQ(br->input_transforms[1], U::Identity);
        // For these formats the sign of rs decides the branch. With rs holding 0xFFFFFFFFFFFFFFFF,
        // bltz must see -1 and branch; read as unsigned, no value would be below zero.
        if (d.format == InstrFormat::RsTarget) {
            EXPECT_EQ(br->input_transforms[0], U::AsSigned64);
            EXPECT_EQ(br->inputs[0], O::Rs);
            EXPECT_EQ(br->inputs[1], O::Zero);
        }
    }
    // The loop shows that each decoder branch has an entry; equal sizes then show the converse,
    // that the table holds no entry the loop did not ask for. This relies on the ids in the table
    // being unique.
    EXPECT_EQ(branches.size(), branch_conditions().size());

    // The record looked up is that of bc1tl, the likely form. The FPU condition is tested as a
    // number against zero: not equal for branch on true, equal for branch on false.
    const BranchCondition* bc1t = find_branch_condition(InstrId::bc1tl);
    ASSERT_NE(bc1t, nullptr);
    EXPECT_EQ(bc1t->comparison, B::NotEqual);
    EXPECT_EQ(bc1t->inputs[0], O::FpuCondition);
    EXPECT_EQ(bc1t->inputs[1], O::Zero);
    EXPECT_EQ(find_branch_condition(InstrId::bc1f)->comparison, B::Equal);
    EXPECT_EQ(find_branch_condition(InstrId::bltzal)->comparison, B::Less);
    EXPECT_EQ(find_branch_condition(InstrId::blezl)->comparison, B::LessEqual);
    // b is a jump for the translation, not a conditional branch.
    EXPECT_EQ(find_branch_condition(InstrId::b), nullptr);
}

// Loads and stores: every one the translator supports is in the binary or store table; the
// atomic and coprocessor 2 forms are not.
TEST(OperationTables, LoadsAndStoresMatchDecoder) {
    const std::set<InstrId> unsupported = {InstrId::ll,   InstrId::lld,  InstrId::sc,   InstrId::scd,
                                           InstrId::lwc2, InstrId::ldc2, InstrId::swc2, InstrId::sdc2};
    for (std::size_t i = 0; i < instr_id_count; ++i) {
        const auto id = static_cast<InstrId>(i);
        const InstrDescriptor& d = descriptor(id);
        SCOPED_TRACE(d.name);
        // Tested before the load and store flags, and left with continue, so these ids are
        // required to be absent instead of being required to have an entry.
        if (unsupported.contains(id)) {
            EXPECT_EQ(find_binary_operation(id), nullptr);
            EXPECT_EQ(find_store_operation(id), nullptr);
            continue;
        }
        if (d.flags & F_LOAD) {
            const BinaryOperation* op = find_binary_operation(id);
            ASSERT_NE(op, nullptr);
            // The range check depends on the order of BinaryKind: the load kinds must stay
            // together between LoadDoubleword and LoadWordRight. A load kind placed outside fails
            // here, but an unrelated kind placed inside would be accepted.
            EXPECT_GE(op->kind, B::LoadDoubleword);
            EXPECT_LE(op->kind, B::LoadWordRight);
            EXPECT_EQ(op->inputs[0], O::Rs);
            EXPECT_EQ(op->inputs[1], O::ImmSigned16);
        }
        if (d.flags & F_STORE) {
            // Only presence is checked for stores in general; the kinds and value operands that
            // are easy to confuse are spot-checked after the loop.
            EXPECT_NE(find_store_operation(id), nullptr);
        }
    }
    // FPU stores have kinds of their own, but their value operands are the raw doubleword and low
    // word, not the double and single views, so the register's bits are stored without being
    // treated as a number.
    EXPECT_EQ(find_store_operation(InstrId::sdc1)->kind, StoreKind::StoreDoubleFpu);
    EXPECT_EQ(find_store_operation(InstrId::sdc1)->value, O::FtDoubleword);
    EXPECT_EQ(find_store_operation(InstrId::swc1)->kind, StoreKind::StoreSingleFpu);
    EXPECT_EQ(find_store_operation(InstrId::swc1)->value, O::FtLowWord);
    EXPECT_EQ(find_store_operation(InstrId::sdr)->kind, StoreKind::StoreDoublewordRight);
    EXPECT_EQ(find_store_operation(InstrId::swl)->kind, StoreKind::StoreWordLeft);
}

// Instructions handled case by case, and those the translation cannot handle, are in no
// table: the latter end as "Unhandled instruction" with their decoder name.
TEST(OperationTables, CaseHandledAndUnsupportedAreInNoTable) {
    // mult and ddivu leave results in both hi and lo, while a table record names a single output.
    // The 64-bit trunc, round, ceil and floor forms are absent even though their 32-bit
    // counterparts and cvt_l_s have unary entries.
    const InstrId ids[] = {
        InstrId::trunc_l_s, InstrId::trunc_l_d, InstrId::round_l_s, InstrId::round_l_d, InstrId::ceil_l_s,
        InstrId::ceil_l_d,  InstrId::floor_l_s, InstrId::floor_l_d, InstrId::cache,     InstrId::sync,
        InstrId::teq,       InstrId::tlbwi,     InstrId::eret,      InstrId::invalid,   InstrId::nop,
        InstrId::b,         InstrId::j,         InstrId::jal,       InstrId::jr,        InstrId::jalr,
        InstrId::mult,      InstrId::ddivu,     InstrId::mfc0,      InstrId::mtc0,      InstrId::cfc1,
        InstrId::ctc1,      InstrId::syscall,   InstrId::break_,    InstrId::dmfc0,     InstrId::bc0f,
    };
    for (InstrId id : ids) {
        SCOPED_TRACE(instr_name(id));
        EXPECT_EQ(find_unary_operation(id), nullptr);
        EXPECT_EQ(find_binary_operation(id), nullptr);
        EXPECT_EQ(find_branch_condition(id), nullptr);
        EXPECT_EQ(find_store_operation(id), nullptr);
    }
    EXPECT_EQ(instr_name(InstrId::trunc_l_s), "trunc.l.s");
    EXPECT_EQ(instr_name(InstrId::tlbwi), "tlbwi");
}

TEST(OperationTables, FieldsAndFpuRegisters) {
    // add.s $f6,$f8,$f10 and lwc1 $f4,-8(sp)
    const InstructionFields add = instruction_fields(decode(0x460A4180, 0));
    // The word holds ft at bit 16, fs at bit 11 and fd at bit 6, so the operands appear in
    // assembly in the reverse of their bit order from the top.
    EXPECT_EQ(add.fd, 6);
    EXPECT_EQ(add.fs, 8);
    EXPECT_EQ(add.ft, 10);
    // The word was decoded with no relocation attached, and the fields must report that as type 0
    // and no reference.
    EXPECT_EQ(add.reloc_type, 0);
    EXPECT_FALSE(add.reloc_as_reference);
    const InstructionFields lwc1 = instruction_fields(decode(0xC7A4FFF8, 0));
    EXPECT_EQ(lwc1.rs, 29);
    EXPECT_EQ(lwc1.ft, 4);
    // imm16 keeps the 16 raw bits. The offset -8 appears only when an operand such as ImmSigned16
    // extends them.
    EXPECT_EQ(lwc1.imm16, 0xFFF8);
    // cfc1 a2,$31: the FPU control register number
    EXPECT_EQ(instruction_fields(decode(0x4446F800, 0)).fpu_control, 31);

    const BinaryOperation* op = find_binary_operation(InstrId::add_s);
    ASSERT_NE(op, nullptr);
    // A table record names only the role of an operand; the register number comes from the fields
    // of the particular instruction. FdSingle with these fields therefore gives 6.
    EXPECT_EQ(fpu_register_of(op->output, add), 6);
    EXPECT_EQ(fpu_register_of(op->inputs[0], add), 8);
    EXPECT_EQ(fpu_register_of(op->inputs[1], add), 10);
    // A general register operand gives -1, which cannot be mistaken for FPU register 0.
    EXPECT_EQ(fpu_register_of(O::Rs, add), -1);
    // The high word kind still gives the number in the ft field, 10, and not the odd register 11
    // that could hold that half.
    EXPECT_EQ(fpu_register_of(O::FtHighWord, add), 10);

    int fpu_kinds = 0;
    // The scan assumes that the kinds are numbered without gaps from 0 and that Zero is the last.
    // A kind added after Zero would not be counted.
    for (int k = 0; k <= static_cast<int>(O::Zero); ++k) {
        fpu_kinds += is_fpu_register(static_cast<O>(k));
    }
    EXPECT_EQ(fpu_kinds, 15);
    // Doubleword and low word operands have the width of a double or a float but carry plain bits,
    // so neither predicate may accept them.
    EXPECT_TRUE(is_double_value(O::FtDouble));
    EXPECT_FALSE(is_double_value(O::FtDoubleword));
    EXPECT_TRUE(is_float_value(O::FsSingle));
    EXPECT_FALSE(is_float_value(O::FsLowWord));
    EXPECT_EQ(to_string(B::LessEqualDouble), "LessEqualDouble");
    EXPECT_EQ(to_string(U::FloorLFromD), "FloorLFromD");
    EXPECT_EQ(to_string(O::ShiftAmount32), "ShiftAmount32");
    EXPECT_EQ(to_string(StoreKind::StoreSingleFpu), "StoreSingleFpu");
}

} // namespace
