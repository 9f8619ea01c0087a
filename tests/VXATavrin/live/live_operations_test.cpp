// Every operation family of the live generator, run as native code: inputs in registers,
// memory, hi/lo and the FPU condition, results read back from the context and memory.
#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>

#include "live_test_support.hpp"

namespace {

using namespace VXATavrin;
using namespace live_test;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;
using S = StoreKind;

// The smallest 64-bit integer is the edge operand for the signed divide, since its quotient by -1
// does not fit, and for the arithmetic right shift, where the sign bit must be copied down.
constexpr int64_t min64 = std::numeric_limits<int64_t>::min();

// Sets the three register numbers and nothing else. Callers add imm16, the FPU registers or the
// relocation fields themselves, and several tests leave imm16 alone and rely on it being zero, for
// example to load from exactly the address in rs.
InstructionFields regs(int rd, int rs, int rt) {
    InstructionFields f;
    f.rd = rd;
    f.rs = rs;
    f.rt = rt;
    return f;
}

// ---------------------------------------------------------------------------------------
// Integer operations: rd <- kind(rs, rt or the immediate)
// ---------------------------------------------------------------------------------------

struct IntCase {
    const char* name;
    BinaryKind kind;
    // One transform per operand, in operand order, applied before the operation. For the compares
    // the first one also decides signedness: AsSigned64 on rs gives a signed compare even when rt
    // keeps Identity.
    std::array<UnaryKind, 2> transforms;
    OperandKind second; // Rt or an immediate kind
    uint64_t a;
    // The test copies this one value into r9, imm16 and sa, so the second operand kind alone
    // decides which copy the generated code reads.
    uint64_t b; // rt's value, or the immediate field
    // The whole 64-bit register is compared, so a 32-bit result has to be written here with its
    // upper half, usually through sx.
    uint64_t expected;
};

class LiveIntegerTest : public LiveTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(LiveIntegerTest, ComputesTheKindIntoTheOutput) {
    const IntCase& c = GetParam();
    r(8) = c.a;
    r(9) = c.b;
    // A value that no row expects, so an operation that writes nothing to rd cannot pass by
    // accident.
    r(10) = 0x5555;
    InstructionFields f = regs(10, 8, 9);
    // Keeps the low 16 bits. A negative immediate is therefore given as its field, for example
    // 0xFFFF for -1, and the operand kind decides whether it is sign- or zero-extended.
    f.imm16 = static_cast<uint16_t>(c.b);
    f.sa = static_cast<int32_t>(c.b);
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.op_binary({c.kind, O::Rd, c.transforms, {O::Rs, c.second}}, f);
    }));
    EXPECT_EQ(r(10), c.expected) << c.name;
    // The source must come through unchanged, because the transforms apply to the value being read
    // and not to the register.
    EXPECT_EQ(r(8), c.a);
}

const std::array<UnaryKind, 2> first_signed{U::AsSigned64, U::Identity};
const std::array<UnaryKind, 2> first_unsigned{U::AsUnsigned64, U::Identity};
// Needed by the 32-bit logical right shift. sx(0x80000000) has ones in its upper half; cleared
// first, a shift by 4 gives 0x08000000, whereas those ones would otherwise move down into the low
// word and give 0xF8000000.
const std::array<UnaryKind, 2> first_zext{U::ZeroExtend32, U::Identity};
// Variable 32-bit shifts use the low five bits of the amount: 33 becomes 1, so 1 shifted left
// gives 2.
const std::array<UnaryKind, 2> mask5{U::Identity, U::Mask5};
// The amount 36 becomes 4, and the signed view of rs fills from the left with ones: 0x80000000
// becomes 0xF8000000.
const std::array<UnaryKind, 2> signed_mask5{U::AsSigned64, U::Mask5};
// The 64-bit variable shifts take the amount modulo 64, so 65 shifts by one and min64 becomes
// 0xC000000000000000.
const std::array<UnaryKind, 2> signed_mask6{U::AsSigned64, U::Mask6};

// Some rows worked through: addu adds 0x7FFFFFFF and 1 to get 0x80000000, which is then
// sign-extended; dsll32 adds 32 to its field, so 4 shifts by 36; sltiu first sign-extends 0xFFFF
// to all ones and then compares unsigned, so 5 is less. Tests are named by row index because
// GoogleTest does not accept spaces or punctuation in names, so a row inserted in the middle
// renumbers the later ones.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveIntegerTest,
    ::testing::Values(
        IntCase{"addu wraps and sign-extends", B::Add32, none, O::Rt, 0x7FFFFFFF, 1, sx(0x80000000)},
        IntCase{"addu ignores upper bits", B::Add32, none, O::Rt, 0x1234500000001ull, 2, 3},
        IntCase{"addiu negative immediate", B::Add32, none, O::ImmSigned16, 5, 0xFFFF, 4},
        IntCase{"subu", B::Sub32, none, O::Rt, 0, 1, ~0ull},
        IntCase{"daddu", B::Add64, none, O::Rt, 0xFFFFFFFF, 1, 0x100000000ull},
        IntCase{"dsubu", B::Sub64, none, O::Rt, 0, 1, ~0ull},
        IntCase{"andi zero-extends", B::And, none, O::ImmUnsigned16, ~0ull, 0x8001, 0x8001},
        IntCase{"ori", B::Or, none, O::ImmUnsigned16, 0xF0000, 0xFFFF, 0xFFFFF},
        IntCase{"xor", B::Xor, none, O::Rt, 0xFF00, 0x0FF0, 0xF0F0},
        IntCase{"nor", B::Nor, none, O::Rt, 0, 0, ~0ull},
        IntCase{"sll into the sign", B::ShiftLeft32, none, O::ShiftAmount, 0x40000000, 1, sx(0x80000000)},
        IntCase{"srl of a negative word", B::ShiftRightLogical32, first_zext, O::ShiftAmount, sx(0x80000000),
                4, 0x08000000},
        IntCase{"sra of a negative word", B::ShiftRightArith32, first_signed, O::ShiftAmount, sx(0x80000000),
                4, sx(0xF8000000)},
        IntCase{"srav masks the amount with 31", B::ShiftRightArith32, signed_mask5, O::Rt, sx(0x80000000),
                36, sx(0xF8000000)},
        IntCase{"sllv masks the amount", B::ShiftLeft32, mask5, O::Rt, 1, 33, 2},
        IntCase{"dsll32", B::ShiftLeft64, none, O::ShiftAmount32, 1, 4, 1ull << 36},
        IntCase{"dsrav modulo 64", B::ShiftRightArith64, signed_mask6, O::Rt, static_cast<uint64_t>(min64),
                65, 0xC000000000000000ull},
        IntCase{"dsrl", B::ShiftRightLogical64, first_unsigned, O::ShiftAmount, ~0ull, 60, 15},
        IntCase{"slt signed", B::Less, {U::AsSigned64, U::AsSigned64}, O::Rt, ~0ull, 1, 1},
        IntCase{"sltu unsigned", B::Less, {U::AsUnsigned64, U::AsUnsigned64}, O::Rt, ~0ull, 1, 0},
        IntCase{"slti", B::Less, first_signed, O::ImmSigned16, ~0ull, 0x0000, 1},
        IntCase{"sltiu sign-extended immediate", B::Less, first_unsigned, O::ImmSigned16, 5, 0xFFFF, 1},
        IntCase{"equal", B::Equal, none, O::Rt, 7, 7, 1},
        IntCase{"not equal", B::NotEqual, none, O::Rt, 7, 7, 0},
        IntCase{"less equal signed", B::LessEqual, first_signed, O::Rt, ~0ull, ~0ull, 1},
        IntCase{"greater unsigned", B::Greater, none, O::Rt, ~0ull, 1, 1},
        IntCase{"greater signed", B::Greater, first_signed, O::Rt, ~0ull, 1, 0},
        IntCase{"greater equal", B::GreaterEqual, first_signed, O::Rt, 1, 2, 0},
        IntCase{"false", B::False, none, O::Rt, 1, 1, 0}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return std::to_string(info.index); });

// Covers a zero destination named through rd and through rt. The addition would leave 10 in r0 if
// it were written. The check looks at the context after the run, not at the emitted instructions.
TEST_F(LiveTest, OutputRegisterZeroEmitsNothing) {
    r(8) = 5;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.op_binary({B::Add32, O::Rd, none, {O::Rs, O::Rs}}, regs(0, 8, 0));
        g.op_unary({U::LuiShift, O::Rt, O::ImmUnsigned16}, regs(0, 0, 0));
    }));
    EXPECT_EQ(ctx.r0, 0u);
}

// ---------------------------------------------------------------------------------------
// Floating point
// ---------------------------------------------------------------------------------------

struct FloatCase {
    const char* name;
    BinaryKind kind;
    double a;
    double b;
    double expected; // for compares: 1 or 0
};

class LiveFloatTest : public LiveTest, public ::testing::WithParamInterface<FloatCase> {};

// Decides whether the operands are stored as doubles or floats and which operand kinds are
// emitted. A double kind added to the table must be listed here too, or its inputs would be
// written as floats and read through the single views.
bool is_double_kind(BinaryKind k) {
    return k == B::AddDouble || k == B::SubDouble || k == B::MulDouble || k == B::DivDouble ||
           k == B::EqualDouble || k == B::LessDouble || k == B::LessEqualDouble;
}

TEST_P(LiveFloatTest, SingleAndDoubleResults) {
    const FloatCase& c = GetParam();
    const bool dbl = is_double_kind(c.kind);
    // Relies on the enum order: the six compare kinds must stay contiguous, from EqualSingle to
    // LessEqualDouble. A kind placed between them would be treated as a compare and have its
    // result looked for in r10.
    const bool compare = c.kind >= B::EqualSingle && c.kind <= B::LessEqualDouble;
    InstructionFields fields;
    fields.fd = 6;
    fields.fs = 2;
    fields.ft = 4;
    fields.rd = 10;
    if (dbl) {
        f(2).d = c.a;
        f(4).d = c.b;
    } else {
        f(2).fl = static_cast<float>(c.a);
        f(4).fl = static_cast<float>(c.b);
    }
    // The two halves differ, so the single-precision rows can tell a write of the low word from a
    // write of the whole slot.
    f(6).u64 = 0x1111111122222222ull;
    const OperandKind in0 = dbl ? O::FsDouble : O::FsSingle;
    const OperandKind in1 = dbl ? O::FtDouble : O::FtSingle;
    // Compares have no destination register; their result goes to the FPU condition, while
    // arithmetic writes fd in the precision of its inputs.
    const OperandKind out = compare ? O::FpuCondition : (dbl ? O::FdDouble : O::FdSingle);
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.op_binary({c.kind, out, none, {in0, in1}}, fields);
        if (compare) {
            // The condition is private to the function: read it back through rd.
            g.op_unary({U::Identity, O::Rd, O::FpuCondition}, fields);
        }
    }));
    if (compare) {
        EXPECT_EQ(r(10), static_cast<uint64_t>(c.expected)) << c.name;
    } else if (dbl) {
        // Exact equality is intended. Expected values such as 0.1 + 0.2 and 1.0 / 3 are themselves
        // rounded doubles, so the generated code has to round the same way.
        EXPECT_EQ(f(6).d, c.expected) << c.name;
    } else {
        EXPECT_EQ(f(6).fl, static_cast<float>(c.expected)) << c.name;
        EXPECT_EQ(f(6).u32h, 0x11111111u) << "the high half (an odd register) is kept";
    }
}

// NaN is unordered: equal, less and less-or-equal must all give 0, even for NaN against itself.
// This is where a compare built on the negated opposite test would go wrong.
const double nan = std::numeric_limits<double>::quiet_NaN();

// NaN appears on the left, on the right and on both sides, because a compare that swaps its
// operands can handle one side correctly and fail on the other. The row with equal operands
// separates less from less-or-equal.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveFloatTest,
    ::testing::Values(
        FloatCase{"add.s", B::AddSingle, 1.5, 2.25, 3.75}, FloatCase{"sub.s", B::SubSingle, 1.5, 2.25, -0.75},
        FloatCase{"mul.s", B::MulSingle, 1.5, -2, -3}, FloatCase{"div.s", B::DivSingle, 1, 4, 0.25},
        FloatCase{"add.d", B::AddDouble, 0.1, 0.2, 0.1 + 0.2}, FloatCase{"sub.d", B::SubDouble, 1, 0.5, 0.5},
        FloatCase{"mul.d", B::MulDouble, 3, 0.5, 1.5}, FloatCase{"div.d", B::DivDouble, 1, 3, 1.0 / 3},
        FloatCase{"c.eq.s", B::EqualSingle, 2, 2, 1}, FloatCase{"c.eq.s NaN", B::EqualSingle, nan, nan, 0},
        FloatCase{"c.lt.s", B::LessSingle, 1, 2, 1}, FloatCase{"c.lt.s equal", B::LessSingle, 2, 2, 0},
        FloatCase{"c.lt.s NaN", B::LessSingle, nan, 2, 0}, FloatCase{"c.le.s", B::LessEqualSingle, 2, 2, 1},
        FloatCase{"c.le.s NaN", B::LessEqualSingle, 1, nan, 0},
        FloatCase{"c.eq.d", B::EqualDouble, 0.5, 0.25, 0}, FloatCase{"c.lt.d", B::LessDouble, -1, 0, 1},
        FloatCase{"c.lt.d greater", B::LessDouble, 1, 0, 0},
        FloatCase{"c.le.d NaN", B::LessEqualDouble, nan, nan, 0},
        FloatCase{"c.le.d", B::LessEqualDouble, -1, -1, 1}),
    [](const ::testing::TestParamInfo<FloatCase>& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------------------
// Multiply and divide: hi and lo, read back through mfhi/mflo
// ---------------------------------------------------------------------------------------

struct MulDivCase {
    const char* name;
    InstrId id;
    uint64_t a;
    uint64_t b;
    // The upper half of a product, or the remainder of a division.
    uint64_t hi;
    // The lower half of a product, or the quotient of a division. For the 32-bit operations both
    // halves are sign-extended to 64 bits, the unsigned ones included.
    uint64_t lo;
};

class LiveMulDivTest : public LiveTest, public ::testing::WithParamInterface<MulDivCase> {};

// The reads of hi and lo are emitted into the same function, straight after the operation, so the
// results become visible through r10 and r11.
TEST_P(LiveMulDivTest, HiAndLo) {
    const MulDivCase& c = GetParam();
    r(8) = c.a;
    r(9) = c.b;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.mul_div(c.id, 8, 9);
        g.op_unary({U::Identity, O::Rd, O::Hi}, regs(10, 0, 0));
        g.op_unary({U::Identity, O::Rd, O::Lo}, regs(11, 0, 0));
    }));
    EXPECT_EQ(r(10), c.hi) << c.name;
    EXPECT_EQ(r(11), c.lo) << c.name;
}

// multu squares 0xFFFFFFFF to 0xFFFFFFFE00000001, so hi is 0xFFFFFFFE sign-extended and lo is 1.
// Division by zero must not trap: the remainder is the dividend, and the quotient is all ones, or
// 1 for a negative signed dividend. The smallest value divided by -1 wraps to itself with
// remainder 0. The x86 divide instruction faults in both situations, so generated code cannot pass
// these operands straight to it.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveMulDivTest,
    ::testing::Values(
        MulDivCase{"multu all ones", InstrId::multu, sx(0xFFFFFFFF), sx(0xFFFFFFFF), 0xFFFFFFFFFFFFFFFEull,
                   1},
        MulDivCase{"mult negative", InstrId::mult, sx(0xFFFFFFFE), 3, ~0ull, sx(0xFFFFFFFA)},
        MulDivCase{"mult ignores upper bits", InstrId::mult, 0x100000002ull, 0x300000003ull, 0, 6},
        MulDivCase{"dmult", InstrId::dmult, ~0ull, 2, ~0ull, ~0ull - 1},
        MulDivCase{"dmultu", InstrId::dmultu, ~0ull, 2, 1, ~0ull - 1},
        MulDivCase{"div", InstrId::div, sx(static_cast<uint32_t>(-7)), 2, ~0ull,
                   sx(static_cast<uint32_t>(-3))},
        MulDivCase{"div by zero, negative", InstrId::div, sx(static_cast<uint32_t>(-7)), 0,
                   sx(static_cast<uint32_t>(-7)), 1},
        MulDivCase{"div by zero, positive", InstrId::div, 7, 0, 7, ~0ull},
        MulDivCase{"div smallest by -1", InstrId::div, sx(0x80000000), ~0ull, 0, sx(0x80000000)},
        MulDivCase{"divu", InstrId::divu, sx(0xFFFFFFFF), 2, 1, 0x7FFFFFFF},
        MulDivCase{"divu by zero", InstrId::divu, sx(0x80000005), 0, sx(0x80000005), ~0ull},
        MulDivCase{"ddiv smallest by -1", InstrId::ddiv, static_cast<uint64_t>(min64), ~0ull, 0,
                   static_cast<uint64_t>(min64)},
        MulDivCase{"ddiv by zero", InstrId::ddiv, static_cast<uint64_t>(min64), 0,
                   static_cast<uint64_t>(min64), 1},
        MulDivCase{"ddiv", InstrId::ddiv, static_cast<uint64_t>(-100), 7, static_cast<uint64_t>(-2),
                   static_cast<uint64_t>(-14)},
        MulDivCase{"ddivu", InstrId::ddivu, ~0ull, 0x10, 15, 0x0FFFFFFFFFFFFFFFull},
        MulDivCase{"ddivu by zero", InstrId::ddivu, 5, 0, 5, ~0ull}),
    [](const ::testing::TestParamInfo<MulDivCase>& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------------------
// Loads and stores
// ---------------------------------------------------------------------------------------

TEST_F(LiveTest, StoresFollowTheByteSwizzle) {
    // Console address 0x80000000 is offset 0 in rdram, so the immediates below are also the
    // offsets before swizzling.
    r(8) = sx(0x80000000);
    r(9) = 0x1122334455667788ull;
    InstructionFields f = regs(0, 8, 9);
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        // The same fields object is changed between the calls, which works because each call uses
        // the values it holds at that moment.
        f.imm16 = 0x0001;
        g.op_store({S::StoreByte, O::Rt}, f); // 0x80000001
        f.imm16 = 0x0010;
        g.op_store({S::StoreHalf, O::Rt}, f); // 0x80000010
        f.imm16 = 0x0020;
        g.op_store({S::StoreDoubleword, O::Rt}, f); // 0x80000020
        f.imm16 = 0x0030;
        g.op_store({S::StoreWord, O::Rt}, f);
    }));
    // Memory holds 32-bit words in host order, so a byte address is XORed with 3 and a halfword
    // address with 2. Byte 1 lands at index 2 and halfword 0x10 at 0x12.
    EXPECT_EQ(rdram()[2], 0x88);
    // The place a store without the swizzle would have hit must still be zero.
    EXPECT_EQ(rdram()[1], 0);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(rdram() + 0x12), 0x7788);
    // A doubleword is two host-order words with the high one first, so it cannot be written as a
    // single 64-bit host store without swapping its halves.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(rdram() + 0x20), 0x11223344u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(rdram() + 0x24), 0x55667788u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(rdram() + 0x30), 0x55667788u);
}

// The eight bytes in console order are 89 AB CD EF 01 23 45 67. The halfword at 0 is 0x89AB and
// sign-extends to ones above; the byte at 0 is 0x89, written below as ~0 - 0x76; the byte at 4 is
// 0x01 and stays positive.
TEST_F(LiveTest, LoadsExtendAsTheirKind) {
    tavrin::write_u32(rdram(), 0x80000100, 0x89ABCDEF);
    tavrin::write_u32(rdram(), 0x80000104, 0x01234567);
    r(8) = sx(0x80000100);
    struct Case {
        BinaryKind kind;
        uint16_t offset;
        uint64_t expected;
    };
    const Case cases[] = {
        {B::LoadWord, 0, sx(0x89ABCDEF)}, {B::LoadWordUnsigned, 0, 0x89ABCDEF},
        {B::LoadHalf, 0, sx(0xFFFF89AB)}, {B::LoadHalfUnsigned, 2, 0xCDEF},
        {B::LoadByte, 0, ~0ull - 0x76},   {B::LoadByteUnsigned, 3, 0xEF},
        {B::LoadByte, 4, 0x01},           {B::LoadDoubleword, 0, 0x89ABCDEF01234567ull},
    };
    for (const Case& c : cases) {
        // Reset before every case so that a load which writes nothing cannot pass on the result of
        // the case before it.
        r(10) = 0xDEAD;
        InstructionFields f = regs(0, 8, 10);
        f.imm16 = c.offset;
        ASSERT_TRUE(run([&](LiveGenerator& g) {
            g.op_binary({c.kind, O::Rt, none, {O::Rs, O::ImmSigned16}}, f);
        }));
        EXPECT_EQ(r(10), c.expected) << to_string(c.kind) << " +" << c.offset;
    }
}

TEST_F(LiveTest, AddressesWrapAtThirtyTwoBits) {
    // 0x7FFFFFF0 + 0x20 is console address 0x80000010; a 64-bit register value (dsll
    // result) addresses by its low 32 bits.
    tavrin::write_u32(rdram(), 0x80000010, 0xCAFEF00D);
    // The 64-bit sum with 0x20 is 0x0000000080000010, without the sign extension a console address
    // normally carries, and must still reach the same memory.
    r(8) = 0x7FFFFFF0;
    r(9) = 0x0000000180000010ull;
    r(11) = 0x1234;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        InstructionFields f = regs(0, 8, 10);
        f.imm16 = 0x20;
        g.op_binary({B::LoadWord, O::Rt, none, {O::Rs, O::ImmSigned16}}, f);
        g.op_binary({B::LoadWordUnsigned, O::Rt, none, {O::Rs, O::ImmSigned16}}, regs(0, 9, 12));
        InstructionFields s = regs(0, 9, 11);
        s.imm16 = 0x10;
        g.op_store({S::StoreWord, O::Rt}, s); // 0x80000020
    }));
    // r10 and r12 come from the same word by two different addresses; they differ in the upper
    // half because one load sign-extends and the other zero-extends.
    EXPECT_EQ(r(10), sx(0xCAFEF00D));
    EXPECT_EQ(r(12), 0xCAFEF00Du);
    EXPECT_EQ(tavrin::read_u32(rdram(), 0x80000020), 0x1234u);
}

TEST_F(LiveTest, LwcOneChangesOnlyTheLowWord) {
    tavrin::write_u32(rdram(), 0x80000200, 0x3F800000);
    tavrin::write_u32(rdram(), 0x80000204, 0x40000000);
    r(8) = sx(0x80000200);
    // The upper half is a marker: after the load it must still be 0xAAAAAAAA, with 0x3F800000
    // below it.
    f(2).u64 = 0xAAAAAAAABBBBBBBBull;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        InstructionFields even = regs(0, 8, 0);
        even.ft = 2;
        g.op_binary({B::LoadWord, O::FtLowWord, none, {O::Rs, O::ImmSigned16}}, even);
        // In the 32-bit register mode odd register 5 is the high half of f4's slot.
        InstructionFields odd = regs(0, 8, 0);
        odd.ft = 5;
        odd.imm16 = 4;
        g.op_binary({B::LoadWord, O::FtLowWord, none, {O::Rs, O::ImmSigned16}}, odd);
        // swc1 of the odd register and mfc1 of it.
        InstructionFields store = regs(0, 8, 0);
        store.ft = 5;
        store.imm16 = 8;
        g.op_store({S::StoreSingleFpu, O::FtLowWord}, store);
        InstructionFields move = regs(0, 0, 11);
        move.fs = 5;
        g.op_unary({U::TruncateToInt32, O::Rt, O::FsLowWord}, move);
    }));
    EXPECT_EQ(f(2).u64, 0xAAAAAAAA3F800000ull);
    EXPECT_EQ(f(4).u32h, 0x40000000u);
    // The load into register 5 must not spill into the even half of the slot, which nothing in
    // this test writes.
    EXPECT_EQ(f(4).u32l, 0u);
    EXPECT_EQ(tavrin::read_u32(rdram(), 0x80000208), 0x40000000u);
    EXPECT_EQ(r(11), 0x40000000u);
}

// Unaligned loads and stores against the runtime's own big-endian merges, at every byte
// offset, with registers whose upper halves differ from the sign of their low words.
TEST_F(LiveTest, UnalignedLoadsAndStoresMergeAtEveryOffset) {
    tavrin::GuestMemory reference;
    ASSERT_TRUE(reference);
    // The low word is negative while the upper half is not all ones, so keeping the upper half and
    // sign-extending the low word give different results.
    const uint64_t old_value = 0x0123456789ABCDEFull;
    const uint64_t stored = 0xFEDCBA9876543210ull;
    for (uint32_t k = 0; k < 8; k++) {
        for (const auto& pair :
             {std::pair{B::LoadWordLeft, S::StoreWordLeft}, std::pair{B::LoadWordRight, S::StoreWordRight},
              std::pair{B::LoadDoublewordLeft, S::StoreDoublewordLeft},
              std::pair{B::LoadDoublewordRight, S::StoreDoublewordRight}}) {
            // Named copies: the lambdas below capture them (clang refuses structured bindings there).
            const auto load = pair.first;
            const auto store = pair.second;
            const bool word = load == B::LoadWordLeft || load == B::LoadWordRight;
            // Word accesses merge within four bytes, so offsets 4 to 7 would only repeat 0 to 3 on
            // the next word.
            if (word && k >= 4) {
                continue;
            }
            const uint32_t base = 0x80000400;
            // Both memories are filled again for every pair, because the previous store changed
            // the second doubleword.
            for (uint8_t* m : {rdram(), reference.get()}) {
                tavrin::write_u64(m, base, 0x1122334455667788ull);
                tavrin::write_u64(m, base + 8, 0x99AABBCCDDEEFF00ull);
            }
            r(8) = sx(base);
            r(9) = old_value;
            r(10) = stored;
            ASSERT_TRUE(run([&](LiveGenerator& g) {
                InstructionFields f = regs(0, 8, 9);
                f.imm16 = static_cast<uint16_t>(k);
                g.op_binary({load, O::Rt, none, {O::Rs, O::ImmSigned16}}, f);
                InstructionFields s = regs(0, 8, 10);
                // The store works in the doubleword after the one being loaded, so neither can
                // disturb the other's result.
                s.imm16 = static_cast<uint16_t>(k + 8);
                g.op_store({store, O::Rt}, s);
            }));
            uint8_t* ref = reference.get();
            const gpr a = sx(base);
            uint64_t expected = 0;
            switch (load) {
            case B::LoadWordLeft:
                // For k = 1 the bytes 22 33 44 go to the top of the low word and its last byte EF
                // stays, giving 0x223344EF sign-extended.
                expected = do_lwl(ref, old_value, a, k);
                do_swl(ref, a, k + 8, stored);
                break;
            case B::LoadWordRight:
                // k = 3 loads the whole word sign-extended; below, the upper half is kept.
                expected = k == 3 ? do_lwr(ref, old_value, a, k)
                                  : ((old_value & 0xFFFFFFFF00000000ull) |
                                     static_cast<uint32_t>(do_lwr(ref, old_value, a, k)));
                do_swr(ref, a, k + 8, stored);
                break;
            case B::LoadDoublewordLeft:
                expected = do_ldl(ref, old_value, a, k);
                do_sdl(ref, a, k + 8, stored);
                break;
            default:
                expected = do_ldr(ref, old_value, a, k);
                do_sdr(ref, a, k + 8, stored);
                break;
            }
            EXPECT_EQ(r(9), expected) << to_string(load) << " k=" << k;
            // Reading the whole doubleword also checks that the bytes outside the merge were left
            // as they were.
            EXPECT_EQ(tavrin::read_u64(rdram(), base + 8), tavrin::read_u64(ref, base + 8))
                << to_string(store) << " k=" << k;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Unary operations and conversions
// ---------------------------------------------------------------------------------------

TEST_F(LiveTest, MovesAndSignExtensions) {
    // As a 64-bit number this is positive, but its low word is negative. SignExtend32 must ignore
    // the 1 in the upper half and give 0xFFFFFFFFFFFFFFFE.
    r(8) = 0x00000001FFFFFFFEull;
    f(4).u64 = 0x4444444455555555ull;
    f(6).u64 = 0x6666666677777777ull;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        InstructionFields lui = regs(0, 0, 9);
        lui.imm16 = 0x8000;
        g.op_unary({U::LuiShift, O::Rt, O::ImmUnsigned16}, lui);
        g.op_unary({U::SignExtend32, O::Rd, O::Rs}, regs(10, 8, 0));
        InstructionFields mov = regs(0, 0, 0);
        mov.fd = 6;
        mov.fs = 4;
        g.op_unary({U::Identity, O::FdSingle, O::FsSingle}, mov); // mov.s keeps f7 (the high half)
        InstructionFields mtc1 = regs(0, 0, 8);
        mtc1.fs = 3; // odd: the high half of f2's slot
        g.op_unary({U::Identity, O::FsLowWord, O::Rt}, mtc1);
        // The move through hi carries all 64 bits: r11 has to equal r8 and not its sign-extended
        // low word.
        g.op_unary({U::Identity, O::Hi, O::Rs}, regs(0, 8, 0));
        g.op_unary({U::Identity, O::Rd, O::Hi}, regs(11, 0, 0));
    }));
    EXPECT_EQ(r(9), sx(0x80000000));
    EXPECT_EQ(r(10), sx(0xFFFFFFFE));
    // Shows a single move copying the low word 0x55555555 while the upper half of the destination
    // stays.
    EXPECT_EQ(f(6).u64, 0x6666666655555555ull);
    EXPECT_EQ(f(2).u32h, 0xFFFFFFFEu);
    EXPECT_EQ(f(2).u32l, 0u);
    EXPECT_EQ(r(11), r(8));
}

struct ConversionCase {
    const char* name;
    UnaryKind kind;
    // Integer inputs are given as doubles too, so they must be values that a double holds exactly.
    double in;
    double expected; // the result as a number (integers exactly)
};

class LiveConversionTest : public LiveTest, public ::testing::WithParamInterface<ConversionCase> {};

// Used for the conversions to integers that the test's switch does not list itself. A kind missing
// here counts as single, so its input would be written as a float.
bool from_double(UnaryKind k) {
    switch (k) {
    case U::NegateDouble:
    case U::AbsDouble:
    case U::SqrtDouble:
    case U::CvtWFromD:
    case U::CvtSFromD:
    case U::CvtLFromD:
    case U::TruncWFromD:
    case U::TruncLFromD:
    case U::RoundWFromD:
    case U::RoundLFromD:
    case U::CeilWFromD:
    case U::CeilLFromD:
    case U::FloorWFromD:
    case U::FloorLFromD:
        return true;
    default:
        return false;
    }
}

TEST_P(LiveConversionTest, ConvertsIntoTheOutputView) {
    const ConversionCase& c = GetParam();
    // W and L are 32- and 64-bit integers, S and D single and double. The input view decides how
    // f2 is filled, the output view how f4 is checked, and both choose the operand kinds.
    enum class View { W, L, S, D } in_view, out_view;
    switch (c.kind) {
    case U::CvtSFromW:
        in_view = View::W, out_view = View::S;
        break;
    case U::CvtDFromW:
        in_view = View::W, out_view = View::D;
        break;
    case U::CvtSFromL:
        in_view = View::L, out_view = View::S;
        break;
    case U::CvtDFromL:
        in_view = View::L, out_view = View::D;
        break;
    case U::CvtDFromS:
        in_view = View::S, out_view = View::D;
        break;
    case U::CvtSFromD:
        in_view = View::D, out_view = View::S;
        break;
    case U::NegateSingle:
    case U::AbsSingle:
    case U::SqrtSingle:
        in_view = View::S, out_view = View::S;
        break;
    case U::NegateDouble:
    case U::AbsDouble:
    case U::SqrtDouble:
        in_view = View::D, out_view = View::D;
        break;
    default: {
        // All remaining kinds produce integers, and the width is taken from the printed name: one
        // containing "WFrom" gives a 32-bit result, anything else 64 bits. This ties the test to
        // the spelling used by to_string.
        const std::string_view name = to_string(c.kind);
        in_view = from_double(c.kind) ? View::D : View::S;
        out_view = name.find("WFrom") != std::string_view::npos ? View::W : View::L;
        break;
    }
    }
    f(2).u64 = 0;
    switch (in_view) {
    case View::W:
        // The detour through int32_t matters: converting a negative double straight to an unsigned
        // type is undefined in C++. Here -7 becomes 0xFFFFFFF9.
        f(2).u32l = static_cast<uint32_t>(static_cast<int32_t>(c.in));
        break;
    case View::L:
        f(2).u64 = static_cast<uint64_t>(static_cast<int64_t>(c.in));
        break;
    case View::S:
        f(2).fl = static_cast<float>(c.in);
        break;
    case View::D:
        f(2).d = c.in;
        break;
    }
    // Views W and S cover half the slot, so 0x12345678 must remain above them; L and D replace all
    // of it.
    f(4).u64 = 0x1234567812345678ull;
    const OperandKind in_kind = in_view == View::W   ? O::FsLowWord
                                : in_view == View::L ? O::FsDoubleword
                                : in_view == View::S ? O::FsSingle
                                                     : O::FsDouble;
    const OperandKind out_kind = out_view == View::W   ? O::FdLowWord
                                 : out_view == View::L ? O::FdDoubleword
                                 : out_view == View::S ? O::FdSingle
                                                       : O::FdDouble;
    InstructionFields fields;
    fields.fd = 4;
    fields.fs = 2;
    ASSERT_TRUE(run([&](LiveGenerator& g) { g.op_unary({c.kind, out_kind, in_kind}, fields); }));
    switch (out_view) {
    case View::W:
        EXPECT_EQ(static_cast<int32_t>(f(4).u32l), static_cast<int32_t>(c.expected)) << c.name;
        EXPECT_EQ(f(4).u32h, 0x12345678u) << c.name;
        break;
    case View::L:
        EXPECT_EQ(static_cast<int64_t>(f(4).u64), static_cast<int64_t>(c.expected)) << c.name;
        break;
    case View::S:
        EXPECT_EQ(f(4).fl, static_cast<float>(c.expected)) << c.name;
        EXPECT_EQ(f(4).u32h, 0x12345678u) << c.name;
        break;
    case View::D:
        EXPECT_EQ(f(4).d, c.expected) << c.name;
        break;
    }
}

// The result for NaN and for values outside the 32-bit range, whichever side they fall on: both
// 3e9 and -3e9 give this value rather than saturating to the nearer limit.
constexpr double int_min = -2147483648.0;
// The same result for 64-bit conversions. Both limits are negated powers of two, exact as doubles,
// so casting them back to integers in the test is well defined.
constexpr double long_min = -9223372036854775808.0;

INSTANTIATE_TEST_SUITE_P(
    Table, LiveConversionTest,
    ::testing::Values(
        ConversionCase{"neg.s", U::NegateSingle, 1.5, -1.5}, ConversionCase{"abs.s", U::AbsSingle, -2.5, 2.5},
        ConversionCase{"neg.d", U::NegateDouble, -3, 3}, ConversionCase{"abs.d", U::AbsDouble, -4, 4},
        ConversionCase{"sqrt.s", U::SqrtSingle, 2.25, 1.5},
        ConversionCase{"sqrt.d", U::SqrtDouble, 2, std::sqrt(2.0)},
        ConversionCase{"cvt.s.w", U::CvtSFromW, -7, -7}, ConversionCase{"cvt.d.w", U::CvtDFromW, -8, -8},
        ConversionCase{"cvt.s.l", U::CvtSFromL, 1e12, 1e12},
        ConversionCase{"cvt.d.l", U::CvtDFromL, -1e15, -1e15},
        ConversionCase{"cvt.d.s", U::CvtDFromS, 0.5, 0.5},
        ConversionCase{"cvt.s.d", U::CvtSFromD, 0.25, 0.25},
        ConversionCase{"trunc.w.s", U::TruncWFromS, -3.7, -3},
        ConversionCase{"trunc.w.d", U::TruncWFromD, 3.7, 3},
        ConversionCase{"trunc.w.d out of range", U::TruncWFromD, 3e9, int_min},
        ConversionCase{"trunc.w.s NaN", U::TruncWFromS, std::nan(""), int_min},
        ConversionCase{"trunc.l.d", U::TruncLFromD, -5e12 - 0.5, -5e12},
        ConversionCase{"trunc.l.s out of range", U::TruncLFromS, 1e30, long_min},
        ConversionCase{"cvt.w.s nearest", U::CvtWFromS, 2.5, 2},
        ConversionCase{"cvt.w.d out of range", U::CvtWFromD, 3e9, int_min},
        ConversionCase{"cvt.l.d", U::CvtLFromD, 3e9 + 0.75, 3e9 + 1},
        ConversionCase{"cvt.l.s NaN", U::CvtLFromS, std::nan(""), long_min},
        // Ties go to the even neighbour, as in the round-to-nearest mode.
        ConversionCase{"round.w.s tie down to even", U::RoundWFromS, 2.5, 2},
        ConversionCase{"round.w.s tie up to even", U::RoundWFromS, 3.5, 4},
        ConversionCase{"round.w.d negative tie", U::RoundWFromD, -2.5, -2},
        ConversionCase{"round.l.d", U::RoundLFromD, 1e13 + 0.4, 1e13},
        ConversionCase{"round.l.s", U::RoundLFromS, -1.5, -2},
        ConversionCase{"ceil.w.s", U::CeilWFromS, -1.5, -1},
        ConversionCase{"ceil.w.d", U::CeilWFromD, 1.25, 2},
        ConversionCase{"ceil.l.d", U::CeilLFromD, 1e13 + 0.5, 1e13 + 1},
        ConversionCase{"ceil.l.s", U::CeilLFromS, 0.5, 1},
        ConversionCase{"floor.w.s", U::FloorWFromS, -1.5, -2},
        ConversionCase{"floor.w.d out of range", U::FloorWFromD, -3e9, int_min},
        ConversionCase{"floor.l.d", U::FloorLFromD, -0.5, -1},
        ConversionCase{"floor.l.s", U::FloorLFromS, 7.75, 7}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------------------
// FPU control register and coprocessor 0
// ---------------------------------------------------------------------------------------

TEST_F(LiveTest, RoundingModeThroughTheControlRegister) {
    // ctc1 with low bits 3 selects rounding downward whatever the other bits; cfc1 reads
    // back only the mode; cvt.w.s then rounds downward.
    r(8) = 0xFFFFFFF3;
    // Nearest would give 3 and downward gives 2, so the result reveals which mode the conversion
    // used.
    f(2).fl = 2.7f;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.write_cop1_cs(8);
        g.read_cop1_cs(9);
        InstructionFields cvt;
        cvt.fd = 4;
        cvt.fs = 2;
        g.op_unary({U::CvtWFromS, O::FdLowWord, O::FsSingle}, cvt);
        // Register 0 supplies the value zero, which switches back to rounding to nearest. Doing
        // this inside the generated code lets the check below confirm that the host's mode was
        // restored as well.
        g.write_cop1_cs(0);
        g.read_cop1_cs(10);
    }));
    EXPECT_EQ(r(9), 3u);
    EXPECT_EQ(f(4).u32l, 2u);
    EXPECT_EQ(r(10), 0u);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    for (uint32_t mode = 0; mode < 4; mode++) {
        // The extra bit lies outside the two mode bits and must not show up when the mode is read
        // back.
        write_rounding_mode(mode | 0x100);
        EXPECT_EQ(read_rounding_mode(), mode);
    }
    // The loop ends in mode 3. The mode belongs to the host thread, so leaving it would change the
    // floating-point results of tests that run later.
    write_rounding_mode(0);
}

TEST_F(LiveTest, CoprocessorZeroStatus) {
    // The upper half must not reach the runtime: the recorded argument is the low word,
    // 0x04000000.
    r(8) = 0x1234567804000000ull;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.read_cop0_status(9);
        // A read into register 0 is dropped completely, which is why the expected list has a
        // single read.
        g.read_cop0_status(0);
        g.write_cop0_status(8);
        // A write from register 0 is not dropped; it has an effect and passes zero.
        g.write_cop0_status(0);
    }));
    EXPECT_EQ(r(9), 0xFFFFFFFF80001234ull);
    const std::vector<Call> expected = {
        {"cop0_status_read"}, {"cop0_status_write", 0x04000000}, {"cop0_status_write", 0}};
    EXPECT_EQ(calls(), expected);
}

// ---------------------------------------------------------------------------------------
// Calls, traps, events and hooks
// ---------------------------------------------------------------------------------------

TEST_F(LiveTest, RuntimeCallsReceiveTheirArguments) {
    // Appears as the first argument of both looked_up records, showing that the functions found by
    // lookup are called with this context.
    r(4) = 0x55;
    // The register holds a sign-extended address; the lookup receives its low 32 bits.
    r(8) = sx(0x80001240);
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.call_lookup_address(0x80001230);
        g.call_lookup_register(8);
        // Index 3 reaches the runtime as 103, so the number in the record is not the one passed to
        // the generator.
        g.trigger_event(3);
        g.syscall(0x80001300);
        g.break_trap(0x80001304);
        // This call is recorded after do_break, so the do_break used here returns and execution
        // goes on. The real one is tested separately.
        g.pause_self();
    }));
    const std::vector<Call> expected = {{"get_function", 0x80001230}, {"looked_up", 0x55, 1},
                                        {"get_function", 0x80001240}, {"looked_up", 0x55, 1},
                                        {"trigger_event", 103, 1},    {"syscall", 0x80001300},
                                        {"do_break", 0x80001304},     {"pause_self", 1}};
    EXPECT_EQ(calls(), expected);
    // No operation emitted above writes r2, so the value comes from the called code and must not
    // be overwritten afterwards.
    EXPECT_EQ(r(2), 77u);
}

// Places a call between producing lo and the FPU condition and reading them. A host call may
// overwrite caller-saved registers, so values kept there without being saved would be lost.
TEST_F(LiveTest, PrivateValuesSurviveCalls) {
    r(8) = 6;
    r(9) = 7;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.mul_div(InstrId::multu, 8, 9);
        // Compares r8 with itself, so the condition is certainly true before the call.
        g.op_binary({B::Equal, O::FpuCondition, none, {O::Rs, O::Rt}}, regs(0, 8, 8));
        g.call_lookup_address(0x80001230);
        g.op_unary({U::Identity, O::Rd, O::Lo}, regs(10, 0, 0));
        g.op_unary({U::Identity, O::Rd, O::FpuCondition}, regs(11, 0, 0));
    }));
    EXPECT_EQ(r(10), 42u);
    EXPECT_EQ(r(11), 1u);
}

TEST_F(LiveTest, EntryAndReturnHooks) {
    // Each pair joins function index 0 with a hook number. The hooks have to be in params before
    // the generator runs.
    params.entry_func_hooks = {{0, 11}};
    params.return_func_hooks = {{0, 12}};
    const Context context;
    r(4) = 9;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.op_binary({B::Add32, O::Rt, none, {O::Rs, O::ImmSigned16}}, [] {
            InstructionFields f = regs(0, 4, 4);
            f.imm16 = 1;
            return f;
        }());
        // The return hook comes from this call, while the entry hook is emitted without one. The
        // increment between them makes the order visible: the first hook sees r4 as 9, the second
        // as 10.
        g.function_return(context, 0);
    }));
    const std::vector<Call> expected = {{"run_hook", 11, 1, 9}, {"run_hook", 12, 1, 10}};
    EXPECT_EQ(calls(), expected);
}

TEST_F(LiveTest, BreakTrapEndsTheProcess) {
    // Replaces the recording version with the runtime's own, which does not return. EXPECT_EXIT
    // runs the statement in a child process, so the test program itself carries on.
    params.do_break = do_break;
    EXPECT_EXIT(run([&](LiveGenerator& g) { g.break_trap(0x80004444); }), ::testing::ExitedWithCode(1), "")
        << "the runtime's do_break prints on standard output and exits with status 1";
}

// ---------------------------------------------------------------------------------------
// Labels and branches
// ---------------------------------------------------------------------------------------

TEST_F(LiveTest, LoopThroughLabelsAndBranches) {
    // r8 counts down from 5; r9 sums; a forward jump skips a poisoning store.
    r(8) = 5;
    const Context context;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.place_label("L_loop");
        // The sum is taken before the decrement, so the passes add 5, 4, 3, 2 and 1, which makes
        // 15.
        g.op_binary({B::Add64, O::Rd, none, {O::Rs, O::Rt}}, regs(9, 9, 8));
        InstructionFields dec = regs(0, 8, 8);
        dec.imm16 = 0xFFFF;
        g.op_binary({B::Add32, O::Rt, none, {O::Rs, O::ImmSigned16}}, dec);
        // The body of a branch runs when the comparison holds, so the jump back is taken while r8
        // is not zero, and control falls out to the jump below when it reaches zero.
        g.open_branch({B::NotEqual, none, {O::Rs, O::Zero}}, regs(0, 8, 0));
        g.jump_to_label("L_loop");
        g.close_branch();
        // The label is placed only later, so the generator has to accept a jump to a name it has
        // not seen and resolve it afterwards.
        g.jump_to_label("L_end");
        // Would set r9 to zero if the jump did not skip it.
        g.op_unary({U::LuiShift, O::Rt, O::ImmUnsigned16}, regs(0, 0, 9));
        g.place_label("L_end");
        g.function_return(context, 0);
    }));
    EXPECT_EQ(r(9), 15u);
}

struct BranchCase {
    BinaryKind comparison;
    bool is_signed;
    uint64_t a;
    uint64_t b;
    bool taken;
};

class LiveBranchTest : public LiveTest, public ::testing::WithParamInterface<BranchCase> {};

// The body sets r10 to 1 by or-ing register 0 with the immediate. An untaken branch is recognised
// by r10 still being zero, so nothing may set it before the run.
TEST_P(LiveBranchTest, BodyRunsOnlyWhenTheComparisonHolds) {
    const BranchCase& c = GetParam();
    r(8) = c.a;
    r(9) = c.b;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        g.open_branch(
            {c.comparison, {c.is_signed ? U::AsSigned64 : U::Identity, U::Identity}, {O::Rs, O::Rt}},
            regs(0, 8, 9));
        InstructionFields one = regs(0, 0, 10);
        one.imm16 = 1;
        g.op_binary({B::Or, O::Rt, none, {O::Rs, O::ImmUnsigned16}}, one);
        g.close_branch();
    }));
    EXPECT_EQ(r(10), c.taken ? 1u : 0u) << to_string(c.comparison) << " " << c.a << " " << c.b;
}

// All ones is the telling operand: as -1 it is less than 0, as an unsigned number it is the
// largest. The same pair therefore gives opposite outcomes depending on is_signed.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveBranchTest,
    ::testing::Values(BranchCase{B::Equal, false, 3, 3, true}, BranchCase{B::Equal, false, 3, 4, false},
                      BranchCase{B::NotEqual, false, 3, 4, true}, BranchCase{B::Less, true, ~0ull, 0, true},
                      BranchCase{B::Less, false, ~0ull, 0, false}, BranchCase{B::LessEqual, true, 0, 0, true},
                      BranchCase{B::Greater, true, 0, ~0ull, true},
                      BranchCase{B::Greater, false, 0, ~0ull, false},
                      BranchCase{B::GreaterEqual, true, ~0ull, 0, false},
                      BranchCase{B::GreaterEqual, true, 5, 5, true}));

// ---------------------------------------------------------------------------------------
// Relocated immediates read the section tables when the code runs
// ---------------------------------------------------------------------------------------

TEST_F(LiveTest, RelocatedImmediatesReadTheSectionTables) {
    // Section 1 starts just below a 64 KB boundary, so adding the offset 0x30 carries into the
    // upper half: 0x8012FFF0 + 0x30 is 0x80130020. Splitting the section address before adding the
    // offset would give the wrong high part.
    uint32_t local[2] = {0x80100000, 0x8012FFF0};
    uint32_t reference[1] = {0x80200000};
    // The generated code reads these arrays each time it runs, so they have to outlive both calls
    // below.
    params.local_section_addresses = local;
    params.reference_section_addresses = reference;
    tavrin::write_u32(rdram(), 0x80130000 + 0x20, 0xABCD);
    // Built without being run at once, so that the same code can be called twice with different
    // tables.
    LiveGeneratedCode code = build([&](LiveGenerator& g) {
        InstructionFields hi = regs(0, 0, 8);
        hi.reloc_type = reloc_mips_hi16;
        hi.reloc_section = 1;
        hi.reloc_target_offset = 0x30;
        g.op_unary({U::LuiShift, O::Rt, O::ImmUnsigned16}, hi);
        InstructionFields lo = regs(0, 8, 9);
        lo.reloc_type = reloc_mips_lo16;
        lo.reloc_section = 1;
        lo.reloc_target_offset = 0x30;
        g.op_binary({B::Add32, O::Rt, none, {O::Rs, O::ImmSigned16}}, lo);
        // Reuses the low-half relocation with another target register, so the load goes to r8 +
        // 0x20, the word written above.
        g.op_binary({B::LoadWord, O::Rt, none, {O::Rs, O::ImmSigned16}}, [&] {
            InstructionFields l = lo;
            l.rt = 10;
            return l;
        }());
        InstructionFields ref = regs(0, 0, 11);
        ref.reloc_type = reloc_mips_hi16;
        // Selects the reference table, where index 0 is 0x80200000 and not the first local
        // section.
        ref.reloc_as_reference = true;
        ref.reloc_section = 0;
        // The address is 0x80208000. Its low half counts as -0x8000 once sign-extended, so the
        // high half is rounded up to 0x8021 to make up for it.
        ref.reloc_target_offset = 0x8000;
        g.op_unary({U::LuiShift, O::Rt, O::ImmUnsigned16}, ref);
    });
    ASSERT_TRUE(code.good);
    code.functions[0](rdram(), &ctx);
    EXPECT_EQ(r(8), sx(0x80130000));
    EXPECT_EQ(r(9), sx(0x80130020));
    EXPECT_EQ(r(10), 0xABCDu);
    EXPECT_EQ(r(11), sx(0x80210000));
    local[1] = 0x80140000; // moved: the same code reads the new address
    code.functions[0](rdram(), &ctx);
    // Only the table changed between the two calls: 0x80140000 + 0x30. An address fixed while
    // generating would still give 0x80130020.
    EXPECT_EQ(r(9), sx(0x80140030));
}

} // namespace
