/*
 * Describes MIPS instructions as data: constant tables map an instruction id to an operation kind,
 * a destination, its sources and any conversions to apply to them first. Compile-time index arrays
 * turn an id into a table position, so the find functions need one bounds check and one array
 * read. An id has a row in at most one of the four tables, which the build enforces. Operands are
 * symbolic kinds; the real register numbers and immediate come from the fields copied out of an
 * instruction. Name arrays parallel to the enums give the printable form of each kind.
 */
#include "VXATavrin/operations.hpp"

namespace VXATavrin {

namespace {

using I = InstrId;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;
using S = StoreKind;

// These two constants only make the trailing positional flags in the table rows readable. Rows
// that leave them out keep the record type's defaults. Among the FPU rows, mtc1, mfc1, dmtc1,
// dmfc1 and lwc1 do not set this one, while ldc1 does.
constexpr bool fr = true;
// Set on FPU arithmetic, on conversions between single and double, and on cvt_l_d and cvt_l_s.
// Moves, compares, conversions from integers and conversions to a 32-bit word leave it out. It
// comes after fr in the row, so it cannot be given without fr.
constexpr bool nan = true;

// Each row reads id, then kind, destination, source and flags, with the destination before the
// source: mthi writes Hi from Rs, mfhi writes Rd from Hi. Row order is free because lookups go
// through unary_index. The operand kind also selects the view of an FPU register, so cvt_s_w reads
// the low word of fs as an integer and writes fd as a single.
constexpr OperationEntry<UnaryOperation> unary_table[] = {
    {I::lui, {U::LuiShift, O::Rt, O::ImmUnsigned16}},
    {I::mthi, {U::Identity, O::Hi, O::Rs}},
    {I::mtlo, {U::Identity, O::Lo, O::Rs}},
    {I::mfhi, {U::Identity, O::Rd, O::Hi}},
    {I::mflo, {U::Identity, O::Rd, O::Lo}},
    {I::mtc1, {U::Identity, O::FsLowWord, O::Rt}},
    {I::mfc1, {U::TruncateToInt32, O::Rt, O::FsLowWord}},
    {I::dmtc1, {U::Identity, O::FsDoubleword, O::Rt}},
    {I::dmfc1, {U::Identity, O::Rt, O::FsDoubleword}},
    {I::mov_s, {U::Identity, O::FdSingle, O::FsSingle, fr}},
    {I::mov_d, {U::Identity, O::FdDouble, O::FsDouble, fr}},
    {I::neg_s, {U::NegateSingle, O::FdSingle, O::FsSingle, fr, nan}},
    {I::abs_s, {U::AbsSingle, O::FdSingle, O::FsSingle, fr, nan}},
    {I::sqrt_s, {U::SqrtSingle, O::FdSingle, O::FsSingle, fr, nan}},
    {I::neg_d, {U::NegateDouble, O::FdDouble, O::FsDouble, fr, nan}},
    {I::abs_d, {U::AbsDouble, O::FdDouble, O::FsDouble, fr, nan}},
    {I::sqrt_d, {U::SqrtDouble, O::FdDouble, O::FsDouble, fr, nan}},
    {I::cvt_s_w, {U::CvtSFromW, O::FdSingle, O::FsLowWord, fr}},
    {I::cvt_d_w, {U::CvtDFromW, O::FdDouble, O::FsLowWord, fr}},
    {I::cvt_w_s, {U::CvtWFromS, O::FdLowWord, O::FsSingle, fr}},
    {I::cvt_w_d, {U::CvtWFromD, O::FdLowWord, O::FsDouble, fr}},
    {I::cvt_d_s, {U::CvtDFromS, O::FdDouble, O::FsSingle, fr, nan}},
    {I::cvt_s_d, {U::CvtSFromD, O::FdSingle, O::FsDouble, fr, nan}},
    {I::cvt_d_l, {U::CvtDFromL, O::FdDouble, O::FsDoubleword, fr}},
    {I::cvt_s_l, {U::CvtSFromL, O::FdSingle, O::FsDoubleword, fr}},
    {I::cvt_l_d, {U::CvtLFromD, O::FdDoubleword, O::FsDouble, fr, nan}},
    {I::cvt_l_s, {U::CvtLFromS, O::FdDoubleword, O::FsSingle, fr, nan}},
    {I::trunc_w_s, {U::TruncWFromS, O::FdLowWord, O::FsSingle, fr}},
    {I::round_w_s, {U::RoundWFromS, O::FdLowWord, O::FsSingle, fr}},
    {I::ceil_w_s, {U::CeilWFromS, O::FdLowWord, O::FsSingle, fr}},
    {I::floor_w_s, {U::FloorWFromS, O::FdLowWord, O::FsSingle, fr}},
    {I::trunc_w_d, {U::TruncWFromD, O::FdLowWord, O::FsDouble, fr}},
    {I::round_w_d, {U::RoundWFromD, O::FdLowWord, O::FsDouble, fr}},
    {I::ceil_w_d, {U::CeilWFromD, O::FdLowWord, O::FsDouble, fr}},
    {I::floor_w_d, {U::FloorWFromD, O::FdLowWord, O::FsDouble, fr}},
};

// In these pairs, element 0 is applied to the first operand and element 1 to the second, before
// the binary operation itself. Identity leaves an operand as it is.
constexpr std::array<UnaryKind, 2> none{U::Identity, U::Identity};
// A logical right shift of a 32-bit value must not pull in the upper half of a 64-bit register.
// For 0xFFFFFFFF80000000 shifted right by 4, the low word would come out as 0xF8000000; clearing
// the upper half first gives 0x08000000.
constexpr std::array<UnaryKind, 2> first_zext32{U::ZeroExtend32, U::Identity};
// Used where the sign of the first operand decides the result: arithmetic right shifts, slti, and
// the branches that compare a register with zero.
constexpr std::array<UnaryKind, 2> first_signed{U::AsSigned64, U::Identity};
// The first operand is taken as unsigned for dsrl, dsrl32 and sltiu. In sltiu the second operand
// is still the sign-extended immediate, so an encoded 0xFFFF stands for the largest unsigned value
// and not for 65535.
constexpr std::array<UnaryKind, 2> first_unsigned{U::AsUnsigned64, U::Identity};
// The variable 32-bit shifts take their count from a register, and MIPS uses only its low five
// bits: a count of 33 shifts by 1. Without the mask, a count of 32 or more would reach the shift
// itself. The immediate forms need no mask because their count field is five bits wide.
constexpr std::array<UnaryKind, 2> mask5{U::Identity, U::Mask5};
constexpr std::array<UnaryKind, 2> zext32_mask5{U::ZeroExtend32, U::Mask5};
constexpr std::array<UnaryKind, 2> signed_mask5{U::AsSigned64, U::Mask5};
// The 64-bit variable shifts use the low six bits of the count, so 65 shifts by 1 while 33 stays
// 33. Using the five-bit mask here would break counts from 32 to 63.
constexpr std::array<UnaryKind, 2> mask6{U::Identity, U::Mask6};
constexpr std::array<UnaryKind, 2> unsigned_mask6{U::AsUnsigned64, U::Mask6};
constexpr std::array<UnaryKind, 2> signed_mask6{U::AsSigned64, U::Mask6};
// Both sides need the same signedness in a register-to-register compare. With all bits set in Rs
// and 1 in Rt, slt sees -1 < 1 and gives true, while sltu sees the largest unsigned value and
// gives false.
constexpr std::array<UnaryKind, 2> both_signed{U::AsSigned64, U::AsSigned64};
constexpr std::array<UnaryKind, 2> both_unsigned{U::AsUnsigned64, U::AsUnsigned64};

constexpr std::array<OperandKind, 2> rs_rt{O::Rs, O::Rt};
// Variable shifts put the value in Rt and the count in Rs, so the order is the reverse of rs_rt.
// The masks above rely on this, since they act on the second element.
constexpr std::array<OperandKind, 2> rt_rs{O::Rt, O::Rs};
// Serves both arithmetic with a signed immediate and the loads, where Rs is the base address and
// the immediate is the byte offset. An encoded 0xFFFC therefore means -4.
constexpr std::array<OperandKind, 2> rs_simm{O::Rs, O::ImmSigned16};
// The logical immediates and, or and xor are zero-extended on MIPS, so 0xFFFF affects only the low
// 16 bits. With the signed form it would become all ones across the register.
constexpr std::array<OperandKind, 2> rs_uimm{O::Rs, O::ImmUnsigned16};
constexpr std::array<OperandKind, 2> rt_sa{O::Rt, O::ShiftAmount};
// The dsll32, dsrl32 and dsra32 encodings hold the count minus 32, because five bits cannot
// express 32 to 63. An encoded 4 means a shift by 36.
constexpr std::array<OperandKind, 2> rt_sa32{O::Rt, O::ShiftAmount32};
// The order matters for subtraction, division and the less-than compares: fs is the left side and
// ft the right.
constexpr std::array<OperandKind, 2> fs_ft_single{O::FsSingle, O::FtSingle};
constexpr std::array<OperandKind, 2> fs_ft_double{O::FsDouble, O::FtDouble};

// Each row reads id, then kind, destination, the two operand conversions, the two operands and
// flags. Trapping and non-trapping forms such as add and addu have identical records, so only the
// id tells them apart. negu is an ordinary Rs - Rt and yields a negation because its Rs field
// names the zero register. For loads the operands are base and offset, not values to combine. FPU
// compares write the condition flag instead of a register.
constexpr OperationEntry<BinaryOperation> binary_table[] = {
    {I::addu, {B::Add32, O::Rd, none, rs_rt}},
    {I::add, {B::Add32, O::Rd, none, rs_rt}},
    {I::subu, {B::Sub32, O::Rd, none, rs_rt}},
    {I::sub, {B::Sub32, O::Rd, none, rs_rt}},
    {I::negu, {B::Sub32, O::Rd, none, rs_rt}},
    {I::daddu, {B::Add64, O::Rd, none, rs_rt}},
    {I::dadd, {B::Add64, O::Rd, none, rs_rt}},
    {I::dsubu, {B::Sub64, O::Rd, none, rs_rt}},
    {I::dsub, {B::Sub64, O::Rd, none, rs_rt}},
    {I::addiu, {B::Add32, O::Rt, none, rs_simm}},
    {I::addi, {B::Add32, O::Rt, none, rs_simm}},
    {I::daddiu, {B::Add64, O::Rt, none, rs_simm}},
    {I::daddi, {B::Add64, O::Rt, none, rs_simm}},
    {I::and_, {B::And, O::Rd, none, rs_rt}},
    {I::or_, {B::Or, O::Rd, none, rs_rt}},
    {I::nor, {B::Nor, O::Rd, none, rs_rt}},
    {I::xor_, {B::Xor, O::Rd, none, rs_rt}},
    {I::andi, {B::And, O::Rt, none, rs_uimm}},
    {I::ori, {B::Or, O::Rt, none, rs_uimm}},
    {I::xori, {B::Xor, O::Rt, none, rs_uimm}},
    {I::sll, {B::ShiftLeft32, O::Rd, none, rt_sa}},
    {I::srl, {B::ShiftRightLogical32, O::Rd, first_zext32, rt_sa}},
    {I::sra, {B::ShiftRightArith32, O::Rd, first_signed, rt_sa}},
    {I::sllv, {B::ShiftLeft32, O::Rd, mask5, rt_rs}},
    {I::srlv, {B::ShiftRightLogical32, O::Rd, zext32_mask5, rt_rs}},
    {I::srav, {B::ShiftRightArith32, O::Rd, signed_mask5, rt_rs}},
    {I::dsll, {B::ShiftLeft64, O::Rd, none, rt_sa}},
    {I::dsll32, {B::ShiftLeft64, O::Rd, none, rt_sa32}},
    {I::dsrl, {B::ShiftRightLogical64, O::Rd, first_unsigned, rt_sa}},
    {I::dsrl32, {B::ShiftRightLogical64, O::Rd, first_unsigned, rt_sa32}},
    {I::dsra, {B::ShiftRightArith64, O::Rd, first_signed, rt_sa}},
    {I::dsra32, {B::ShiftRightArith64, O::Rd, first_signed, rt_sa32}},
    {I::dsllv, {B::ShiftLeft64, O::Rd, mask6, rt_rs}},
    {I::dsrlv, {B::ShiftRightLogical64, O::Rd, unsigned_mask6, rt_rs}},
    {I::dsrav, {B::ShiftRightArith64, O::Rd, signed_mask6, rt_rs}},
    {I::slt, {B::Less, O::Rd, both_signed, rs_rt}},
    {I::sltu, {B::Less, O::Rd, both_unsigned, rs_rt}},
    {I::slti, {B::Less, O::Rt, first_signed, rs_simm}},
    {I::sltiu, {B::Less, O::Rt, first_unsigned, rs_simm}},
    {I::add_s, {B::AddSingle, O::FdSingle, none, fs_ft_single, fr, nan}},
    {I::sub_s, {B::SubSingle, O::FdSingle, none, fs_ft_single, fr, nan}},
    {I::mul_s, {B::MulSingle, O::FdSingle, none, fs_ft_single, fr, nan}},
    {I::div_s, {B::DivSingle, O::FdSingle, none, fs_ft_single, fr, nan}},
    {I::add_d, {B::AddDouble, O::FdDouble, none, fs_ft_double, fr, nan}},
    {I::sub_d, {B::SubDouble, O::FdDouble, none, fs_ft_double, fr, nan}},
    {I::mul_d, {B::MulDouble, O::FdDouble, none, fs_ft_double, fr, nan}},
    {I::div_d, {B::DivDouble, O::FdDouble, none, fs_ft_double, fr, nan}},
    // FPU compares. The signalling-false and unordered conditions always give 0, and the
    // unordered-or variants compare like their ordered forms: NaN inputs get no IEEE
    // unordered result.
    {I::c_f_s, {B::False, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_sf_s, {B::False, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_un_s, {B::False, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_ngle_s, {B::False, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_eq_s, {B::EqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_seq_s, {B::EqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_ueq_s, {B::EqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_ngl_s, {B::EqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_olt_s, {B::LessSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_lt_s, {B::LessSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_ult_s, {B::LessSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_nge_s, {B::LessSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_ole_s, {B::LessEqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_le_s, {B::LessEqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_ule_s, {B::LessEqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_ngt_s, {B::LessEqualSingle, O::FpuCondition, none, fs_ft_single, fr}},
    {I::c_f_d, {B::False, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_sf_d, {B::False, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_un_d, {B::False, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_ngle_d, {B::False, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_eq_d, {B::EqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_seq_d, {B::EqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_ueq_d, {B::EqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_ngl_d, {B::EqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_olt_d, {B::LessDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_lt_d, {B::LessDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_ult_d, {B::LessDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_nge_d, {B::LessDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_ole_d, {B::LessEqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_le_d, {B::LessEqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_ule_d, {B::LessEqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::c_ngt_d, {B::LessEqualDouble, O::FpuCondition, none, fs_ft_double, fr}},
    {I::ld, {B::LoadDoubleword, O::Rt, none, rs_simm}},
    {I::lw, {B::LoadWord, O::Rt, none, rs_simm}},
    {I::lwu, {B::LoadWordUnsigned, O::Rt, none, rs_simm}},
    {I::lh, {B::LoadHalf, O::Rt, none, rs_simm}},
    {I::lhu, {B::LoadHalfUnsigned, O::Rt, none, rs_simm}},
    {I::lb, {B::LoadByte, O::Rt, none, rs_simm}},
    {I::lbu, {B::LoadByteUnsigned, O::Rt, none, rs_simm}},
    {I::ldl, {B::LoadDoublewordLeft, O::Rt, none, rs_simm}},
    {I::ldr, {B::LoadDoublewordRight, O::Rt, none, rs_simm}},
    {I::lwl, {B::LoadWordLeft, O::Rt, none, rs_simm}},
    {I::lwr, {B::LoadWordRight, O::Rt, none, rs_simm}},
    {I::lwc1, {B::LoadWord, O::FtLowWord, none, rs_simm}},
    {I::ldc1, {B::LoadDoubleword, O::FtDoubleword, none, rs_simm, fr}},
};

// The one-register branches become ordinary compares against zero. They pair this with
// first_signed, since an unsigned value is never below zero and bltz could then never be taken.
constexpr std::array<OperandKind, 2> rs_zero{O::Rs, O::Zero};
// The FPU branches test the flag left by an earlier compare: bc1t is taken when it is not equal to
// zero, bc1f when it is equal.
constexpr std::array<OperandKind, 2> cond_zero{O::FpuCondition, O::Zero};

// The first boolean marks the forms that also store a return address (the "al" names), the second
// the "likely" forms, whose delay slot runs only if the branch is taken. bgezall and bltzall set
// both. Swapping the two still compiles, so check the position when adding a row. Equality
// branches need no conversion because signedness does not change whether two registers are equal.
constexpr OperationEntry<BranchCondition> branch_table[] = {
    {I::beq, {B::Equal, none, rs_rt, false, false}},
    {I::beql, {B::Equal, none, rs_rt, false, true}},
    {I::bne, {B::NotEqual, none, rs_rt, false, false}},
    {I::bnel, {B::NotEqual, none, rs_rt, false, true}},
    {I::bgez, {B::GreaterEqual, first_signed, rs_zero, false, false}},
    {I::bgezl, {B::GreaterEqual, first_signed, rs_zero, false, true}},
    {I::bgtz, {B::Greater, first_signed, rs_zero, false, false}},
    {I::bgtzl, {B::Greater, first_signed, rs_zero, false, true}},
    {I::blez, {B::LessEqual, first_signed, rs_zero, false, false}},
    {I::blezl, {B::LessEqual, first_signed, rs_zero, false, true}},
    {I::bltz, {B::Less, first_signed, rs_zero, false, false}},
    {I::bltzl, {B::Less, first_signed, rs_zero, false, true}},
    {I::bgezal, {B::GreaterEqual, first_signed, rs_zero, true, false}},
    {I::bgezall, {B::GreaterEqual, first_signed, rs_zero, true, true}},
    {I::bltzal, {B::Less, first_signed, rs_zero, true, false}},
    {I::bltzall, {B::Less, first_signed, rs_zero, true, true}},
    {I::bc1f, {B::Equal, none, cond_zero, false, false}},
    {I::bc1fl, {B::Equal, none, cond_zero, false, true}},
    {I::bc1t, {B::NotEqual, none, cond_zero, false, false}},
    {I::bc1tl, {B::NotEqual, none, cond_zero, false, true}},
};

// A row names only the operation and the operand whose value is written. Unlike the load rows, it
// does not list the base and offset, so code that uses a store must take the address from the
// instruction fields itself. The FPU forms read ft: all 64 bits for sdc1, the low word for swc1.
constexpr OperationEntry<StoreOperation> store_table[] = {
    {I::sd, {S::StoreDoubleword, O::Rt}},
    {I::sdl, {S::StoreDoublewordLeft, O::Rt}},
    {I::sdr, {S::StoreDoublewordRight, O::Rt}},
    {I::sw, {S::StoreWord, O::Rt}},
    {I::swl, {S::StoreWordLeft, O::Rt}},
    {I::swr, {S::StoreWordRight, O::Rt}},
    {I::sh, {S::StoreHalf, O::Rt}},
    {I::sb, {S::StoreByte, O::Rt}},
    {I::sdc1, {S::StoreDoubleFpu, O::FtDoubleword}},
    {I::swc1, {S::StoreSingleFpu, O::FtLowWord}},
};

// Direct indices by instruction id: the position of the id's entry in its table, or -1.
template <typename Record, std::size_t N>
constexpr std::array<int16_t, instr_id_count> index_by_id(const OperationEntry<Record> (&table)[N]) {
    std::array<int16_t, instr_id_count> indices{};
    // Zero is a valid position, so empty slots need a negative marker. With the array left at
    // zero, every id without a row would resolve to the first row, which is lui in the unary
    // table.
    indices.fill(-1);
    // If an id occurred twice, the later row would silently win; ids_unique rules that out.
    // Positions are stored as int16_t, so a table must stay below 32768 rows.
    for (std::size_t i = 0; i < N; ++i) {
        indices[static_cast<std::size_t>(table[i].id)] = static_cast<int16_t>(i);
    }
    return indices;
}

// The indices are built during compilation, so lookups need no setup and do not depend on
// initialization order. An id outside the array would stop the build here. Each index is valid
// only together with the table it was made from.
constexpr auto unary_index = index_by_id(unary_table);
constexpr auto binary_index = index_by_id(binary_table);
constexpr auto branch_index = index_by_id(branch_table);
constexpr auto store_index = index_by_id(store_table);

// Each id appears at most once in all four tables together.
constexpr bool ids_unique() {
    // One set of counters is shared by all four loops. An id with one row in the unary table and
    // one in the branch table therefore reaches 2 and is caught, which separate counters would
    // miss.
    std::array<int, instr_id_count> uses{};
    for (const auto& e : unary_table)
        ++uses[static_cast<std::size_t>(e.id)];
    for (const auto& e : binary_table)
        ++uses[static_cast<std::size_t>(e.id)];
    for (const auto& e : branch_table)
        ++uses[static_cast<std::size_t>(e.id)];
    for (const auto& e : store_table)
        ++uses[static_cast<std::size_t>(e.id)];
    for (int n : uses) {
        // A count of zero is accepted: an instruction need not have a row in any table.
        if (n > 1) return false;
    }
    return true;
}
// Because of this check, at most one of the four find functions returns a record for a given id,
// so callers may try them in any order.
static_assert(ids_unique(), "an instruction id is in more than one operation table");

// Looks up an id through the index and returns a pointer into the static table, or null if the
// table has no row for it. The table and index arguments must belong together, as nothing here
// verifies the pairing.
template <typename Record, std::size_t N>
const Record* find(const OperationEntry<Record> (&table)[N], const std::array<int16_t, instr_id_count>& index,
                   InstrId id) noexcept {
    const auto i = static_cast<std::size_t>(id);
    // The range test must come first: it short-circuits, so an id at or beyond instr_id_count
    // never reaches the array read.
    if (i >= instr_id_count || index[i] < 0) {
        return nullptr;
    }
    // Only the record is exposed, not the id beside it. The pointer refers to constant static
    // storage, so it stays valid for the whole run and must not be freed.
    return &table[index[i]].record;
}

// Entries are picked by the numeric value of the enum, so their order must match the declaration
// of OperandKind exactly.
constexpr std::string_view operand_kind_names[] = {
    "Rd",
    "Rs",
    "Rt",
    "FdSingle",
    "FsSingle",
    "FtSingle",
    "FdDouble",
    "FsDouble",
    "FtDouble",
    "FdLowWord",
    "FsLowWord",
    "FtLowWord",
    "FdHighWord",
    "FsHighWord",
    "FtHighWord",
    "FdDoubleword",
    "FsDoubleword",
    "FtDoubleword",
    "ImmUnsigned16",
    "ImmSigned16",
    "ShiftAmount",
    "ShiftAmount32",
    "FpuCondition",
    "Hi",
    "Lo",
    "Zero",
};
// Checks the length only: there are 26 names, so Zero must have the value 25. Two swapped names
// would still pass. A kind added after Zero would also go unnoticed, so keep Zero last or change
// the enumerator used here.
static_assert(std::size(operand_kind_names) == static_cast<std::size_t>(O::Zero) + 1);

// Also names kinds that no table row uses, such as SignExtend32 and TruncLFromS. They must stay,
// because removing one would shift each name after it.
constexpr std::string_view unary_kind_names[] = {
    "Identity",    "SignExtend32", "ZeroExtend32",    "AsSigned64",   "AsUnsigned64", "LuiShift",
    "Mask5",       "Mask6",        "TruncateToInt32", "NegateSingle", "NegateDouble", "AbsSingle",
    "AbsDouble",   "SqrtSingle",   "SqrtDouble",      "CvtSFromW",    "CvtWFromS",    "CvtDFromW",
    "CvtWFromD",   "CvtDFromS",    "CvtSFromD",       "CvtDFromL",    "CvtLFromD",    "CvtSFromL",
    "CvtLFromS",   "TruncWFromS",  "TruncWFromD",     "TruncLFromS",  "TruncLFromD",  "RoundWFromS",
    "RoundWFromD", "RoundLFromS",  "RoundLFromD",     "CeilWFromS",   "CeilWFromD",   "CeilLFromS",
    "CeilLFromD",  "FloorWFromS",  "FloorWFromD",     "FloorLFromS",  "FloorLFromD",
};
// With 41 names, FloorLFromD must be 40. As above, this catches a missing name but not a wrong
// order.
static_assert(std::size(unary_kind_names) == static_cast<std::size_t>(U::FloorLFromD) + 1);

constexpr std::string_view binary_kind_names[] = {
    "Add32",
    "Sub32",
    "Add64",
    "Sub64",
    "AddSingle",
    "AddDouble",
    "SubSingle",
    "SubDouble",
    "MulSingle",
    "MulDouble",
    "DivSingle",
    "DivDouble",
    "And",
    "Or",
    "Xor",
    "Nor",
    "ShiftLeft32",
    "ShiftRightLogical32",
    "ShiftRightArith32",
    "ShiftLeft64",
    "ShiftRightLogical64",
    "ShiftRightArith64",
    "Equal",
    "NotEqual",
    "Less",
    "LessEqual",
    "Greater",
    "GreaterEqual",
    "EqualSingle",
    "LessSingle",
    "LessEqualSingle",
    "EqualDouble",
    "LessDouble",
    "LessEqualDouble",
    "LoadDoubleword",
    "LoadWord",
    "LoadWordUnsigned",
    "LoadHalf",
    "LoadHalfUnsigned",
    "LoadByte",
    "LoadByteUnsigned",
    "LoadDoublewordLeft",
    "LoadDoublewordRight",
    "LoadWordLeft",
    "LoadWordRight",
    "True",
    "False",
};
// False has to remain the last enumerator, with value 46 for the 47 names.
static_assert(std::size(binary_kind_names) == static_cast<std::size_t>(B::False) + 1);

constexpr std::string_view store_kind_names[] = {
    "StoreDoubleword", "StoreDoublewordLeft", "StoreDoublewordRight",
    "StoreWord",       "StoreWordLeft",       "StoreWordRight",
    "StoreHalf",       "StoreByte",           "StoreDoubleFpu",
    "StoreSingleFpu",
};
static_assert(std::size(store_kind_names) == static_cast<std::size_t>(S::StoreSingleFpu) + 1);

// Shared by the to_string overloads. The array length is deduced from the argument, so the bound
// always fits the array passed in.
template <typename Enum, std::size_t N>
std::string_view name_of(const std::string_view (&names)[N], Enum value) noexcept {
    const auto i = static_cast<std::size_t>(value);
    // A value past the end of the array yields "?" instead of reading outside it, so printing a
    // corrupt or newly added kind still works.
    return i < N ? names[i] : std::string_view{"?"};
}

} // namespace

// Copies every field whatever the instruction's format is. MIPS formats reuse the same bits, for
// example rd and fs, or sa and fd, so several of these values may have no meaning for a given
// instruction. The operand kinds in its table row tell which ones to read.
InstructionFields instruction_fields(const Instruction& instr) noexcept {
    InstructionFields f;
    f.rd = static_cast<int32_t>(instr.rd());
    f.rs = static_cast<int32_t>(instr.rs());
    f.rt = static_cast<int32_t>(instr.rt());
    f.sa = static_cast<int32_t>(instr.sa());
    f.fd = static_cast<int32_t>(instr.fd());
    f.fs = static_cast<int32_t>(instr.fs());
    f.ft = static_cast<int32_t>(instr.ft());
    f.fpu_control = static_cast<int32_t>(instr.fpu_control());
    // The immediate is passed on without choosing a signedness. That choice belongs to the operand
    // kind: 0xFFFF is -1 as ImmSigned16 and 65535 as ImmUnsigned16.
    f.imm16 = instr.imm16();
    return f;
}

// The four accessors below expose whole tables for iteration, in row order and not in id order.
// The spans view static data, so they can be kept without copying.
std::span<const OperationEntry<UnaryOperation>> unary_operations() noexcept {
    return unary_table;
}
std::span<const OperationEntry<BinaryOperation>> binary_operations() noexcept {
    return binary_table;
}
std::span<const OperationEntry<BranchCondition>> branch_conditions() noexcept {
    return branch_table;
}
std::span<const OperationEntry<StoreOperation>> store_operations() noexcept {
    return store_table;
}

// For these four lookups null is a normal answer meaning that the id has no row in that particular
// table; another table may still have it.
const UnaryOperation* find_unary_operation(InstrId id) noexcept {
    return find(unary_table, unary_index, id);
}
const BinaryOperation* find_binary_operation(InstrId id) noexcept {
    return find(binary_table, binary_index, id);
}
const BranchCondition* find_branch_condition(InstrId id) noexcept {
    return find(branch_table, branch_index, id);
}
const StoreOperation* find_store_operation(InstrId id) noexcept {
    return find(store_table, store_index, id);
}

// Reduces an operand kind to the FPU register field it names, dropping the width and the word
// half. With fs equal to 5, FsSingle, FsDouble and FsHighWord all return 5, so a caller that needs
// the half must still look at the kind.
int32_t fpu_register_of(OperandKind kind, const InstructionFields& fields) noexcept {
    switch (kind) {
    case O::FdSingle:
    case O::FdDouble:
    case O::FdLowWord:
    case O::FdHighWord:
    case O::FdDoubleword:
        return fields.fd;
    case O::FsSingle:
    case O::FsDouble:
    case O::FsLowWord:
    case O::FsHighWord:
    case O::FsDoubleword:
        return fields.fs;
    case O::FtSingle:
    case O::FtDouble:
    case O::FtLowWord:
    case O::FtHighWord:
    case O::FtDoubleword:
        return fields.ft;
    default:
        // General registers, immediates, Hi, Lo, Zero and the FPU condition flag end up here. Zero
        // could not serve as the marker because it is a valid register number. A new FPU operand
        // kind must be added to the cases above, or it will be treated as not being an FPU
        // register.
        return -1;
    }
}

// The returned views point to string literals, so they never dangle and callers may store them.
std::string_view to_string(OperandKind kind) noexcept {
    return name_of(operand_kind_names, kind);
}
std::string_view to_string(UnaryKind kind) noexcept {
    return name_of(unary_kind_names, kind);
}
std::string_view to_string(BinaryKind kind) noexcept {
    return name_of(binary_kind_names, kind);
}
std::string_view to_string(StoreKind kind) noexcept {
    return name_of(store_kind_names, kind);
}

} // namespace VXATavrin
