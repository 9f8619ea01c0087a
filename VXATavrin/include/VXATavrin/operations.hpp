// The operation model of the translator: the small vocabulary that every generator
// implements (operand kinds, value transformations, binary operations, stores), the records
// that describe one instruction in that vocabulary, and the four constant tables that map
// the value-computing instructions (arithmetic, logic, shifts, compares, loads, stores, FPU
// moves and conversions, conditional branches) to their records.
//
// Instructions with control flow or side effects beyond one value (jumps, calls, returns,
// jump tables, multiply and divide, coprocessor 0, FPU control, syscall, break, nop) are in
// no table; the instruction translation handles them case by case.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "VXATavrin/decoder.hpp"

namespace VXATavrin {

// Where an input or output value lives.
enum class OperandKind : uint8_t {
    Rd,
    Rs,
    Rt,
    FdSingle,
    FsSingle,
    FtSingle,
    FdDouble,
    FsDouble,
    FtDouble,
    FdLowWord,
    FsLowWord,
    FtLowWord,
    FdHighWord,
    FsHighWord,
    FtHighWord,
    FdDoubleword,
    FsDoubleword,
    FtDoubleword,
    ImmUnsigned16,
    ImmSigned16,
    ShiftAmount,
    ShiftAmount32,
    FpuCondition,
    Hi,
    Lo,
    Zero,
};

// A transformation of one value.
enum class UnaryKind : uint8_t {
    Identity,
    SignExtend32,
    ZeroExtend32,
    AsSigned64,
    AsUnsigned64,
    LuiShift,
    Mask5,
    Mask6,
    TruncateToInt32,
    NegateSingle,
    NegateDouble,
    AbsSingle,
    AbsDouble,
    SqrtSingle,
    SqrtDouble,
    CvtSFromW,
    CvtWFromS,
    CvtDFromW,
    CvtWFromD,
    CvtDFromS,
    CvtSFromD,
    CvtDFromL,
    CvtLFromD,
    CvtSFromL,
    CvtLFromS,
    TruncWFromS,
    TruncWFromD,
    TruncLFromS,
    TruncLFromD,
    RoundWFromS,
    RoundWFromD,
    RoundLFromS,
    RoundLFromD,
    CeilWFromS,
    CeilWFromD,
    CeilLFromS,
    CeilLFromD,
    FloorWFromS,
    FloorWFromD,
    FloorLFromS,
    FloorLFromD,
};

// An operation on two transformed inputs; also the comparison of a conditional branch.
enum class BinaryKind : uint8_t {
    Add32,
    Sub32,
    Add64,
    Sub64,
    AddSingle,
    AddDouble,
    SubSingle,
    SubDouble,
    MulSingle,
    MulDouble,
    DivSingle,
    DivDouble,
    And,
    Or,
    Xor,
    Nor,
    ShiftLeft32,
    ShiftRightLogical32,
    ShiftRightArith32,
    ShiftLeft64,
    ShiftRightLogical64,
    ShiftRightArith64,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    EqualSingle,
    LessSingle,
    LessEqualSingle,
    EqualDouble,
    LessDouble,
    LessEqualDouble,
    LoadDoubleword,
    LoadWord,
    LoadWordUnsigned,
    LoadHalf,
    LoadHalfUnsigned,
    LoadByte,
    LoadByteUnsigned,
    LoadDoublewordLeft,
    LoadDoublewordRight,
    LoadWordLeft,
    LoadWordRight,
    True,
    False,
};

// A write of one value to guest memory at rs + the signed immediate (or the relocated value).
enum class StoreKind : uint8_t {
    StoreDoubleword,
    StoreDoublewordLeft,
    StoreDoublewordRight,
    StoreWord,
    StoreWordLeft,
    StoreWordRight,
    StoreHalf,
    StoreByte,
    StoreDoubleFpu,
    StoreSingleFpu,
};

struct UnaryOperation {
    UnaryKind kind;
    OperandKind output;
    OperandKind input;
    bool check_fr = false;
    bool check_nan = false;
};

struct BinaryOperation {
    BinaryKind kind;
    OperandKind output;
    std::array<UnaryKind, 2> input_transforms;
    std::array<OperandKind, 2> inputs;
    bool check_fr = false;
    bool check_nan = false;
};

struct BranchCondition {
    BinaryKind comparison;
    std::array<UnaryKind, 2> input_transforms;
    std::array<OperandKind, 2> inputs;
    bool link = false;   // the branch also calls (bgezal ...)
    bool likely = false; // the delay slot runs only when the branch is taken
};

struct StoreOperation {
    StoreKind kind;
    OperandKind value;
};

// The decoded fields of one table-driven instruction, handed to the generator with its
// table entry. The relocation fields are false/0 without a relocation.
struct InstructionFields {
    int32_t rd = 0;
    int32_t rs = 0;
    int32_t rt = 0;
    int32_t sa = 0;
    int32_t fd = 0;
    int32_t fs = 0;
    int32_t ft = 0;
    int32_t fpu_control = 0;
    uint16_t imm16 = 0;
    bool reloc_as_reference = false;
    uint8_t reloc_type = 0;
    uint32_t reloc_section = 0;
    uint32_t reloc_target_offset = 0;
};

// The register and immediate fields of a decoded instruction, relocation fields cleared.
InstructionFields instruction_fields(const Instruction& instr) noexcept;

// One table entry.
template <typename Record> struct OperationEntry {
    InstrId id;
    Record record;
};

// The four tables, in their definition order.
std::span<const OperationEntry<UnaryOperation>> unary_operations() noexcept;
std::span<const OperationEntry<BinaryOperation>> binary_operations() noexcept;
std::span<const OperationEntry<BranchCondition>> branch_conditions() noexcept;
std::span<const OperationEntry<StoreOperation>> store_operations() noexcept;

// Lookups by instruction id: the record, or null when the id is not in that table. An id is
// in at most one table. The tables are constant; lookups need no lock.
const UnaryOperation* find_unary_operation(InstrId id) noexcept;
const BinaryOperation* find_binary_operation(InstrId id) noexcept;
const BranchCondition* find_branch_condition(InstrId id) noexcept;
const StoreOperation* find_store_operation(InstrId id) noexcept;

// Operand kinds that name an FPU register (FdSingle to FtDoubleword), and the register
// field they take it from.
constexpr bool is_fpu_register(OperandKind kind) noexcept {
    return kind >= OperandKind::FdSingle && kind <= OperandKind::FtDoubleword;
}
// The fd, fs or ft number that an FPU operand kind names; -1 for any other kind.
int32_t fpu_register_of(OperandKind kind, const InstructionFields& fields) noexcept;
// The single- and double-precision views (FdSingle to FtDouble), which get NaN checks.
constexpr bool is_float_value(OperandKind kind) noexcept {
    return kind >= OperandKind::FdSingle && kind <= OperandKind::FtDouble;
}
constexpr bool is_double_value(OperandKind kind) noexcept {
    return kind >= OperandKind::FdDouble && kind <= OperandKind::FtDouble;
}

// Names of the vocabulary, for messages and generated text ("Add32", "FsSingle", ...).
std::string_view to_string(OperandKind kind) noexcept;
std::string_view to_string(UnaryKind kind) noexcept;
std::string_view to_string(BinaryKind kind) noexcept;
std::string_view to_string(StoreKind kind) noexcept;

} // namespace VXATavrin
