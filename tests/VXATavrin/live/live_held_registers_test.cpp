// Guest registers held in host registers within straight-line code: values written by one
// operation and read by the next must reach calls, jumps, joins and the context at the end,
// and neither a branch's body nor an operation's temporaries may disturb what is held.
// Each sequence writes more registers than there are host registers to hold them, so
// values are also written back when their host register is reused.
#include <functional>

#include <asmjit/x86.h>

#include "live_test_support.hpp"

namespace {

using namespace VXATavrin;
using namespace live_test;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;
using S = StoreKind;

// rt <- rs + immediate (addiu).
void add_immediate(LiveGenerator& g, int rt, int rs, int16_t value) {
    InstructionFields f;
    f.rt = rt;
    f.rs = rs;
    f.imm16 = static_cast<uint16_t>(value);
    g.op_binary({B::Add32, O::Rt, none, {O::Rs, O::ImmSigned16}}, f);
}

// rd <- rs + rt (addu).
void add(LiveGenerator& g, int rd, int rs, int rt) {
    InstructionFields f;
    f.rd = rd;
    f.rs = rs;
    f.rt = rt;
    g.op_binary({B::Add32, O::Rd, none, {O::Rs, O::Rt}}, f);
}

// rd <- rs, all 64 bits (or rd, rs, zero).
void copy(LiveGenerator& g, int rd, int rs) {
    InstructionFields f;
    f.rd = rd;
    f.rs = rs;
    g.op_binary({B::Or, O::Rd, none, {O::Rs, O::Rt}}, f);
}

TEST_F(LiveTest, CallsSeeWrittenRegistersAndTheirResultsAreReadAgain) {
    r(2) = 3;
    r(4) = 1;
    r(10) = 0;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        add_immediate(g, 4, 4, 4); // a0 = 5, not yet in the context
        add(g, 3, 2, 0);           // v1 = v0 (v0 now held)
        g.call_lookup_address(0x80001230);
        add(g, 8, 2, 0);                  // v0 as the callee left it
        add(g, 9, 4, 0);                  // a0 as written before the call
        add_immediate(g, 10, 10, 0x1240); // the register a lookup call reads, newly written
        add_immediate(g, 4, 4, 1);
        g.call_lookup_register(10);
        add(g, 11, 4, 2);
    }));
    const std::vector<Call> expected = {
        {"get_function", 0x80001230}, {"looked_up", 5, 1}, {"get_function", 0x1240}, {"looked_up", 6, 1}};
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(r(3), 3u);
    EXPECT_EQ(r(8), 77u);
    EXPECT_EQ(r(9), 5u);
    EXPECT_EQ(r(11), 6u + 77u);
}

// A native caller that puts a marker in every register a callee must keep (rbx, rbp, r12 to
// r15), calls function(rdram, ctx) and returns the registers whose marker changed, one bit
// each in that order.
class CalleeSavedProbe {
public:
    using Probe = uint32_t (*)(uint8_t* rdram, tavrin_context* ctx, tavrin_func_t* function);
    static constexpr uint64_t marker(int k) { return 0x5A17'0000'0000'0000ull + 0x1111ull * (k + 1); }

    CalleeSavedProbe() {
        namespace x = asmjit::x86;
        asmjit::CodeHolder code;
        code.init(runtime_.environment());
        x::Assembler a(&code);
        const x::Gp kept[6] = {x::rbx, x::rbp, x::r12, x::r13, x::r14, x::r15};
        for (const x::Gp& reg : kept) {
            a.push(reg);
        }
        a.sub(x::rsp, 8); // six pushes and the return address: rsp 16-byte aligned at the call
        for (int k = 0; k < 6; k++) {
            a.mov(kept[k], asmjit::imm(marker(k)));
        }
        a.call(x::rdx);
        a.xor_(x::eax, x::eax);
        for (int k = 0; k < 6; k++) {
            const asmjit::Label same = a.newLabel();
            a.mov(x::rcx, asmjit::imm(marker(k)));
            a.cmp(kept[k], x::rcx);
            a.je(same);
            a.or_(x::eax, 1u << k);
            a.bind(same);
        }
        a.add(x::rsp, 8);
        for (int k = 5; k >= 0; k--) {
            a.pop(kept[k]);
        }
        a.ret();
        if (runtime_.add(&probe_, &code) != asmjit::kErrorOk) {
            probe_ = nullptr;
        }
    }
    ~CalleeSavedProbe() {
        if (probe_ != nullptr) {
            runtime_.release(probe_);
        }
    }
    Probe get() const { return probe_; }

private:
    asmjit::JitRuntime runtime_;
    Probe probe_ = nullptr;
};

// Every way out of a function that has used all of its host registers for guest registers
// (and called out in between) gives the caller back the registers it must keep.
struct KeptRegistersCase {
    const char* name;
    bool explicit_return; // a return, or falling off the end
    bool with_call;
};

class LiveKeptRegistersTest : public LiveTest, public ::testing::WithParamInterface<KeptRegistersCase> {};

TEST_P(LiveKeptRegistersTest, TheCallerGetsItsRegistersBack) {
    const KeptRegistersCase& c = GetParam();
    const CalleeSavedProbe probe;
    ASSERT_NE(probe.get(), nullptr);
    for (int n = 8; n <= 23; n++) {
        r(n) = static_cast<unsigned>(n);
    }
    const Context context;
    LiveGeneratedCode code = build([&](LiveGenerator& g) {
        // Sixteen registers written and read again: every host register that holds guest
        // registers is in use, several times over.
        for (int n = 8; n <= 23; n++) {
            add_immediate(g, n, n, 1);
        }
        if (c.with_call) {
            g.call_lookup_address(0x80001230);
        }
        for (int n = 8; n <= 22; n++) {
            add(g, n, n, n + 1);
        }
        if (c.explicit_return) {
            g.function_return(context, 0);
        }
    });
    ASSERT_TRUE(code.good);
    EXPECT_EQ(probe.get()(rdram(), &ctx, code.functions[0]), 0u) << "bit k: the k-th of rbx, rbp, r12-r15";
    for (int n = 8; n <= 22; n++) {
        EXPECT_EQ(r(n), static_cast<unsigned>(2 * n + 3)) << "r" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LiveKeptRegistersTest,
                         ::testing::Values(KeptRegistersCase{"return", true, false},
                                           KeptRegistersCase{"end", false, false},
                                           KeptRegistersCase{"call_then_return", true, true},
                                           KeptRegistersCase{"call_then_end", false, true}),
                         [](const ::testing::TestParamInfo<KeptRegistersCase>& info) {
                             return info.param.name;
                         });

// A branch whose body falls through (a linked call, a trap) or leaves (a jump), taken or
// not, with every host register holding a newer value than the context when it opens.
struct BranchJoinCase {
    const char* name;
    bool body_jumps;
    bool taken;
};

class LiveHeldBranchTest : public LiveTest, public ::testing::WithParamInterface<BranchJoinCase> {};

TEST_P(LiveHeldBranchTest, BothPathsKeepEveryRegister) {
    // Ten registers written before the branch: more than the host registers that hold them,
    // so some are written back there and some are still newer than the context.
    const BranchJoinCase& c = GetParam();
    r(8) = c.taken ? 1 : 0;
    for (int n = 10; n <= 22; n++) {
        r(n) = 100u * static_cast<unsigned>(n);
    }
    const Context context;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        for (int n = 10; n <= 19; n++) {
            add_immediate(g, n, n, static_cast<int16_t>(n)); // r(n) = 101 n
        }
        g.open_branch({B::NotEqual, none, {O::Rs, O::Zero}}, [] {
            InstructionFields f;
            f.rs = 8;
            return f;
        }());
        add(g, 20, 10, 11);          // r20 = r10 + r11
        add_immediate(g, 10, 12, 7); // r10 = r12 + 7
        add(g, 21, 13, 19);          // r21 = r13 + r19
        if (c.body_jumps) {
            g.jump_to_label("L_after");
        }
        g.close_branch();
        add(g, 22, 10, 12); // r22 = r10 + r12
        g.place_label("L_after");
        add(g, 9, 10, 11); // r9 = r10 + r11
        g.function_return(context, 0);
    }));
    uint64_t expected[23] = {};
    for (int n = 10; n <= 22; n++) {
        expected[n] = 100u * static_cast<unsigned>(n);
    }
    for (int n = 10; n <= 19; n++) {
        expected[n] = 101u * static_cast<unsigned>(n);
    }
    if (c.taken) {
        expected[20] = expected[10] + expected[11];
        expected[10] = expected[12] + 7;
        expected[21] = expected[13] + expected[19];
    }
    if (!c.taken || !c.body_jumps) {
        expected[22] = expected[10] + expected[12];
    }
    expected[9] = expected[10] + expected[11];
    for (int n = 9; n <= 22; n++) {
        EXPECT_EQ(r(n), expected[n]) << c.name << ": r" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LiveHeldBranchTest,
                         ::testing::Values(BranchJoinCase{"falls through, taken", false, true},
                                           BranchJoinCase{"falls through, skipped", false, false},
                                           BranchJoinCase{"jumps, taken", true, true},
                                           BranchJoinCase{"jumps, skipped", true, false}));

TEST_F(LiveTest, OperationsWithTemporariesKeepHeldRegisters) {
    // Unaligned loads and stores and 64-bit division use host temporaries; a conversion
    // calls a helper. Newer values of every held register must survive each of them, and
    // the unaligned load must merge into its output's newest value.
    const uint32_t base = 0x80000600;
    tavrin::GuestMemory reference;
    ASSERT_TRUE(reference);
    for (uint8_t* m : {rdram(), reference.get()}) {
        tavrin::write_u64(m, base, 0x1122334455667788ull);
        tavrin::write_u64(m, base + 8, 0x99AABBCCDDEEFF00ull);
    }
    r(8) = sx(base);
    r(9) = 0x0123456789ABCDEFull;
    r(10) = 0xFEDCBA9876543210ull;
    r(11) = 1000;
    r(12) = 7;
    f(0).fl = 2.25f;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        add_immediate(g, 11, 11, 1);  // 1001
        add_immediate(g, 12, 12, 2);  // 9
        add_immediate(g, 13, 11, 0);  // 1001
        add_immediate(g, 9, 9, 0x10); // the unaligned load's output, newer than the context
        InstructionFields lwl;
        lwl.rs = 8;
        lwl.rt = 9;
        lwl.imm16 = 1;
        g.op_binary({B::LoadWordLeft, O::Rt, none, {O::Rs, O::ImmSigned16}}, lwl);
        add_immediate(g, 14, 12, 1); // 10
        add_immediate(g, 15, 13, 1); // 1002
        InstructionFields swl;
        swl.rs = 8;
        swl.rt = 10;
        swl.imm16 = 10;
        g.op_store({S::StoreWordLeft, O::Rt}, swl);
        add_immediate(g, 16, 14, 1); // 11
        add_immediate(g, 17, 15, 1); // 1003
        g.mul_div(InstrId::ddiv, 17, 16);
        add(g, 18, 16, 17);
        g.op_unary({U::Identity, O::Rd, O::Lo}, [] {
            InstructionFields f;
            f.rd = 19;
            return f;
        }());
        add_immediate(g, 20, 18, 1);
        InstructionFields round;
        round.fd = 2;
        round.fs = 0;
        g.op_unary({U::RoundWFromS, O::FdLowWord, O::FsSingle}, round);
        add(g, 21, 20, 19);
    }));
    uint8_t* ref = reference.get();
    EXPECT_EQ(r(9), do_lwl(ref, 0x0123456789ABCDEFull + 0x10, sx(base), 1));
    do_swl(ref, sx(base), 10, 0xFEDCBA9876543210ull);
    EXPECT_EQ(tavrin::read_u64(rdram(), base + 8), tavrin::read_u64(ref, base + 8));
    EXPECT_EQ(r(11), 1001u);
    EXPECT_EQ(r(12), 9u);
    EXPECT_EQ(r(13), 1001u);
    EXPECT_EQ(r(14), 10u);
    EXPECT_EQ(r(15), 1002u);
    EXPECT_EQ(r(16), 11u);
    EXPECT_EQ(r(17), 1003u);
    EXPECT_EQ(r(18), 1014u);
    EXPECT_EQ(r(19), 1003u / 11u);
    EXPECT_EQ(r(20), 1015u);
    EXPECT_EQ(r(21), 1015u + 1003u / 11u);
    EXPECT_EQ(static_cast<int32_t>(f(2).u32l), 2);
}

TEST_F(LiveTest, LoopsSeeRegistersWrittenBeforeTheirLabel) {
    // A counted loop whose count and sums are written just before its label, its exit
    // branch's body a delay slot and a backward jump.
    r(8) = 0;
    r(9) = 0;
    const Context context;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        add_immediate(g, 8, 8, 4); // count 4
        add_immediate(g, 10, 0, 1);
        add_immediate(g, 11, 0, 2);
        add_immediate(g, 12, 0, 3);
        g.place_label("L_loop");
        add(g, 9, 9, 8);
        add(g, 13, 10, 11);
        add_immediate(g, 8, 8, -1);
        g.open_branch({B::NotEqual, none, {O::Rs, O::Zero}}, [] {
            InstructionFields f;
            f.rs = 8;
            return f;
        }());
        add(g, 14, 12, 13); // delay slot
        g.jump_to_label("L_loop");
        g.close_branch();
        add(g, 14, 12, 13);
        g.function_return(context, 0);
    }));
    EXPECT_EQ(r(8), 0u);
    EXPECT_EQ(r(9), 4u + 3u + 2u + 1u);
    EXPECT_EQ(r(13), 3u);
    EXPECT_EQ(r(14), 6u);
}

// Loops whose label is reached with registers held: the code after the label reads them
// without loading, so every way back to the label must deliver them, and a register the
// label did not ask for must not be trusted after a jump back has been emitted. Each loop
// adds r10 (5) to r9 once per round for r8 (3) rounds; the loop bodies write more registers
// than there are host registers, so what the label holds is gone when the jump back comes.
struct HeldLoopCase {
    const char* name;
    std::function<void(LiveGenerator&, const Context&)> emit;
};

void branch_if_nonzero(LiveGenerator& g, int reg) {
    InstructionFields f;
    f.rs = reg;
    g.open_branch({B::NotEqual, none, {O::Rs, O::Zero}}, f);
}

void churn(LiveGenerator& g) {
    add(g, 11, 12, 13);
    add(g, 14, 15, 16);
    add(g, 17, 18, 19);
    add(g, 20, 21, 22);
}

class LiveHeldLoopTest : public LiveTest, public ::testing::WithParamInterface<HeldLoopCase> {};

TEST_P(LiveHeldLoopTest, EveryRoundSeesTheRegistersOfTheLabel) {
    r(8) = 0;
    r(9) = 0;
    r(10) = 0;
    for (int n = 11; n <= 22; n++) {
        r(n) = static_cast<gpr>(n);
    }
    const Context context;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        add_immediate(g, 8, 0, 3);
        add_immediate(g, 10, 0, 5);
        copy(g, 9, 0);
        GetParam().emit(g, context);
        g.function_return(context, 0);
    })) << GetParam().name;
    EXPECT_EQ(r(8), 0u) << GetParam().name;
    EXPECT_EQ(r(9), 15u) << GetParam().name;
    EXPECT_EQ(r(10), 5u) << GetParam().name;
    EXPECT_EQ(r(11), 25u) << GetParam().name;
    EXPECT_EQ(r(20), 43u) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveHeldLoopTest,
    ::testing::Values(
        // The label's registers are read at once; the body's churn evicts them before the
        // jump back, which has to load them.
        HeldLoopCase{"read at the label",
                     [](LiveGenerator& g, const Context&) {
                         g.place_label("L_loop");
                         add(g, 9, 9, 10);
                         add_immediate(g, 8, 8, -1);
                         churn(g);
                         branch_if_nonzero(g, 8);
                         g.jump_to_label("L_loop");
                         g.close_branch();
                     }},
        // r10 is not read until after the jump back was emitted: the label does not deliver
        // it, so its host register (holding another register by then) must not be read.
        HeldLoopCase{"read after the jump back",
                     [](LiveGenerator& g, const Context&) {
                         g.place_label("L_loop");
                         add_immediate(g, 9, 9, 5);
                         add_immediate(g, 8, 8, -1);
                         branch_if_nonzero(g, 8);
                         churn(g);
                         g.jump_to_label("L_loop");
                         g.close_branch();
                         add(g, 10, 10, 0);
                     }},
        // The loop's head is also the target of a forward jump that holds other registers.
        HeldLoopCase{"entered by a jump",
                     [](LiveGenerator& g, const Context&) {
                         churn(g);
                         g.jump_to_label("L_loop");
                         g.place_label("L_unused");
                         g.place_label("L_loop");
                         add(g, 9, 9, 10);
                         add_immediate(g, 8, 8, -1);
                         churn(g);
                         branch_if_nonzero(g, 8);
                         g.jump_to_label("L_loop");
                         g.close_branch();
                     }},
        // The jump back is a jump table's: its entry goes through a stub that loads what
        // the label needs. The table (at 0x80001000, a section that does not move) has the
        // loop's head and its exit; r23 selects the head.
        HeldLoopCase{"jump table back to the label",
                     [](LiveGenerator& g, const Context& context) {
                         add_immediate(g, 23, 0, 0x1000);
                         InstructionFields lui;
                         lui.rt = 24;
                         lui.imm16 = 0x8000;
                         g.op_unary({U::LuiShift, O::Rt, O::ImmUnsigned16}, lui);
                         add(g, 23, 23, 24);
                         g.place_label("L_80002000");
                         add(g, 9, 9, 10);
                         add_immediate(g, 8, 8, -1);
                         InstructionFields exit;
                         exit.rs = 8;
                         g.open_branch({B::Equal, none, {O::Rs, O::Zero}}, exit);
                         g.jump_to_label("L_80002010");
                         g.close_branch();
                         churn(g);
                         JumpTable table;
                         table.vram = 0x80001000;
                         table.jr_vram = 0x80002008;
                         table.section_index = 0xFFFF;
                         table.entries = {0x80002000, 0x80002010};
                         g.open_switch(context, table, 23);
                         g.switch_case(0, instruction_label(0x80002000));
                         g.switch_case(1, instruction_label(0x80002010));
                         g.switch_error(table.jr_vram, table.vram);
                         g.close_switch();
                         g.place_label("L_80002010");
                         churn(g);
                     }},
        // After the churn the label's registers are read back and rewritten in the order
        // that puts them in other host registers than the label's: the jump back moves them
        // between host registers (a chain or a cycle of moves), each read before it is
        // overwritten.
        HeldLoopCase{"jump back with the registers moved",
                     [](LiveGenerator& g, const Context&) {
                         g.place_label("L_loop");
                         add(g, 9, 9, 10);
                         add_immediate(g, 8, 8, -1);
                         churn(g);
                         add(g, 10, 0, 10);
                         add(g, 9, 0, 9);
                         add(g, 8, 0, 8);
                         add(g, 8, 0, 8);
                         add(g, 10, 0, 10);
                         branch_if_nonzero(g, 8);
                         g.jump_to_label("L_loop");
                         g.close_branch();
                     }},
        HeldLoopCase{"jump back with the registers rotated",
                     [](LiveGenerator& g, const Context&) {
                         g.place_label("L_loop");
                         add(g, 9, 9, 10);
                         add_immediate(g, 8, 8, -1);
                         add(g, 11, 12, 13);
                         add(g, 14, 15, 16); // takes the host registers of r10, r9 and r8
                         add(g, 11, 12, 13);
                         add(g, 9, 0, 9);   // r9 where r10 was,
                         add(g, 8, 0, 8);   // r8 where r9 was,
                         add(g, 10, 0, 10); // r10 where r8 was
                         branch_if_nonzero(g, 8);
                         g.jump_to_label("L_loop");
                         g.close_branch();
                         add(g, 20, 21, 22);
                     }},
        // Two jumps ahead to one label hold its registers in different host registers: the
        // second moves them to where the first has them, and the label reads them there.
        HeldLoopCase{"jumps ahead with the registers moved",
                     [](LiveGenerator& g, const Context&) {
                         g.place_label("L_loop");
                         add(g, 9, 9, 10);
                         add_immediate(g, 8, 8, -1);
                         branch_if_nonzero(g, 8);
                         churn(g);
                         add(g, 10, 0, 10);
                         add(g, 9, 0, 9);
                         add(g, 8, 0, 8);
                         g.jump_to_label("L_next");
                         g.close_branch();
                         churn(g);
                         add(g, 8, 0, 8);
                         add(g, 10, 0, 10);
                         add(g, 9, 0, 9);
                         g.jump_to_label("L_next");
                         g.place_label("L_next");
                         add(g, 25, 9, 10);
                         add(g, 25, 25, 8);
                         branch_if_nonzero(g, 8);
                         g.jump_to_label("L_loop");
                         g.close_branch();
                     }}),
    [](const ::testing::TestParamInfo<HeldLoopCase>& info) { return std::to_string(info.index); });

} // namespace

namespace {

// An operation whose output is its first input, on a held register, against the same
// operation into another register.
struct InPlaceCase {
    BinaryKind kind;
    std::array<UnaryKind, 2> transforms;
    OperandKind second; // Rt or an immediate kind
    uint64_t a;
    uint64_t b; // rt's value, or the immediate field
};

class LiveInPlaceTest : public LiveTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(LiveInPlaceTest, MatchesTheSameOperationIntoAnotherRegister) {
    const InPlaceCase& c = GetParam();
    r(8) = c.a;
    r(10) = c.b;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        InstructionFields into_other;
        into_other.rd = 11;
        into_other.rt = 11;
        into_other.rs = 8;
        into_other.imm16 = static_cast<uint16_t>(c.b);
        into_other.sa = static_cast<int32_t>(c.b & 31);
        if (c.second == O::Rt) {
            into_other.rt = 10;
        }
        const OperandKind output = c.second == O::Rt ? O::Rd : O::Rt;
        g.op_binary({c.kind, output, c.transforms, {O::Rs, c.second}}, into_other);
        InstructionFields in_place = into_other;
        in_place.rd = 8;
        if (c.second != O::Rt) {
            in_place.rt = 8;
        }
        copy(g, 9, 8); // r8 held
        g.op_binary({c.kind, output, c.transforms, {O::Rs, c.second}}, in_place);
        copy(g, 12, 8); // read back from the host register
    }));
    EXPECT_EQ(r(8), r(11)) << to_string(c.kind);
    EXPECT_EQ(r(12), r(11)) << to_string(c.kind);
    EXPECT_EQ(r(9), c.a);
}

// An operation whose inputs are the zero register and an immediate (worked out while
// translating) or a register and the zero register (a copy), against the same operation on
// registers holding the same values.
struct KnownInputsCase {
    BinaryKind kind;
    OperandKind second; // an immediate kind, or Rt (the zero register)
    uint64_t value;     // the immediate field, or the first register's value
};

class LiveKnownInputsTest : public LiveTest, public ::testing::WithParamInterface<KnownInputsCase> {};

TEST_P(LiveKnownInputsTest, MatchesTheOperationOnRegisters) {
    const KnownInputsCase& c = GetParam();
    const bool copy_case = c.second == O::Rt;
    // The inputs as registers: r8 the first, r9 zero, r10 the immediate as the operation
    // reads it.
    r(8) = copy_case ? c.value : 0;
    r(9) = 0;
    r(10) = c.second == O::ImmSigned16
                ? sx(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(c.value))))
                : (c.value & 0xFFFF);
    const OperandKind output = copy_case ? O::Rd : O::Rt;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        InstructionFields known;
        known.rs = copy_case ? 8 : 0;
        known.rt = copy_case ? 0 : 11;
        known.rd = 11;
        known.imm16 = static_cast<uint16_t>(c.value);
        g.op_binary({c.kind, output, none, {O::Rs, c.second}}, known);
        InstructionFields on_registers;
        on_registers.rs = 8;
        on_registers.rt = copy_case ? 9 : 10;
        on_registers.rd = 12;
        g.op_binary({c.kind, O::Rd, none, {O::Rs, O::Rt}}, on_registers);
    }));
    EXPECT_EQ(r(11), r(12)) << to_string(c.kind) << " " << c.value;
}

INSTANTIATE_TEST_SUITE_P(Table, LiveKnownInputsTest,
                         ::testing::Values(KnownInputsCase{B::Add32, O::ImmSigned16, 0x8000},
                                           KnownInputsCase{B::Sub32, O::ImmSigned16, 1},
                                           KnownInputsCase{B::Add64, O::ImmSigned16, 0xFFFE},
                                           KnownInputsCase{B::Sub64, O::ImmSigned16, 7},
                                           KnownInputsCase{B::And, O::ImmUnsigned16, 0xFFFF},
                                           KnownInputsCase{B::Or, O::ImmUnsigned16, 0x8001},
                                           KnownInputsCase{B::Xor, O::ImmUnsigned16, 0x1234},
                                           KnownInputsCase{B::Nor, O::ImmUnsigned16, 0x00F0},
                                           KnownInputsCase{B::Or, O::Rt, 0x8000000012345678ull},
                                           KnownInputsCase{B::Add64, O::Rt, 0xFFFFFFFF00000001ull},
                                           KnownInputsCase{B::Xor, O::Rt, 0x00000000FFFFFFFFull}),
                         [](const ::testing::TestParamInfo<KnownInputsCase>& info) {
                             return std::to_string(info.index);
                         });

// A word loaded and stored with no offset through a base register, after the operation that
// made the base: a 32-bit result is its own address, a 64-bit one (here 0x80000600 with its
// upper half clear) addresses by its low 32 bits, sign-extended.
struct WordBaseCase {
    const char* name;
    std::function<void(LiveGenerator&)> make_base; // r10 <- the base, from r8, r9 and r13
};

// The fields of a word access of rt at rs + 0.
InstructionFields word_at(int rs, int rt) {
    InstructionFields f;
    f.rs = rs;
    f.rt = rt;
    return f;
}

class LiveWordBaseTest : public LiveTest, public ::testing::WithParamInterface<WordBaseCase> {};

TEST_P(LiveWordBaseTest, WordsAtTheBaseAreTheConsoleAddress) {
    const uint32_t address = 0x80000600;
    tavrin::write_u32(rdram(), address, 0x12345678);
    tavrin::write_u32(rdram(), 0x80000700, address);
    r(8) = sx(address);
    r(9) = 0;
    r(12) = 0xCAFEF00D;
    r(13) = 0x100000000ull;
    r(14) = sx(0x80000700);
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        GetParam().make_base(g);
        g.op_binary({B::LoadWord, O::Rt, none, {O::Rs, O::ImmSigned16}}, word_at(10, 11));
        g.op_store({S::StoreWord, O::Rt}, word_at(10, 12));
    })) << GetParam().name;
    EXPECT_EQ(r(11), 0x12345678u) << GetParam().name;
    EXPECT_EQ(tavrin::read_u32(rdram(), address), 0xCAFEF00Du) << GetParam().name;
}

// rd <- rs + rt, 64 bits (daddu).
void add64(LiveGenerator& g, int rd, int rs, int rt) {
    InstructionFields f;
    f.rd = rd;
    f.rs = rs;
    f.rt = rt;
    g.op_binary({B::Add64, O::Rd, none, {O::Rs, O::Rt}}, f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveWordBaseTest,
    ::testing::Values(
        WordBaseCase{"addu", [](LiveGenerator& g) { add(g, 10, 8, 9); }},
        WordBaseCase{"lw",
                     [](LiveGenerator& g) {
                         g.op_binary({B::LoadWord, O::Rt, none, {O::Rs, O::ImmSigned16}}, word_at(14, 10));
                     }},
        // 0xFFFFFFFF80000600 + 2^32: the low word stays, the upper half clears.
        WordBaseCase{"addu then daddu in place",
                     [](LiveGenerator& g) {
                         add(g, 10, 8, 9);
                         add64(g, 10, 10, 13);
                     }},
        WordBaseCase{"daddu", [](LiveGenerator& g) { add64(g, 10, 8, 13); }},
        WordBaseCase{"addu, then a label",
                     [](LiveGenerator& g) {
                         add(g, 10, 8, 9);
                         g.place_label("L_base");
                     }}),
    [](const ::testing::TestParamInfo<WordBaseCase>& info) { return std::to_string(info.index); });

TEST_F(LiveTest, ALoopMayBringAWideBaseBackToItsLabel) {
    // The first round's base is a 32-bit result; the jump back brings it with its upper
    // half cleared (0x0000000080000600), which addresses the same word.
    tavrin::write_u32(rdram(), 0x80000600, 0x1234);
    r(8) = sx(0x80000600);
    r(9) = 0;
    r(13) = 0x100000000ull;
    r(15) = 2;
    r(16) = 0;
    const Context context;
    ASSERT_TRUE(run([&](LiveGenerator& g) {
        add(g, 10, 8, 9);
        g.place_label("L_loop");
        g.op_binary({B::LoadWord, O::Rt, none, {O::Rs, O::ImmSigned16}}, word_at(10, 11));
        add(g, 16, 16, 11);
        add_immediate(g, 15, 15, -1);
        branch_if_nonzero(g, 15);
        add64(g, 10, 10, 13);
        g.jump_to_label("L_loop");
        g.close_branch();
        g.function_return(context, 0);
    }));
    EXPECT_EQ(r(16), 2u * 0x1234u);
    EXPECT_EQ(r(10), 0x0000000080000600ull);
}

constexpr std::array<UnaryKind, 2> zext{U::ZeroExtend32, U::Identity};

INSTANTIATE_TEST_SUITE_P(
    Table, LiveInPlaceTest,
    ::testing::Values(InPlaceCase{B::Add32, none, O::Rt, 0x7FFFFFFF, 1},
                      InPlaceCase{B::Add32, none, O::ImmSigned16, 0x1234500000001ull, 0xFFFF},
                      InPlaceCase{B::Sub32, none, O::Rt, 0, 1},
                      InPlaceCase{B::Add64, none, O::Rt, 0xFFFFFFFF, 1},
                      InPlaceCase{B::Sub64, none, O::Rt, 0, 1},
                      InPlaceCase{B::And, none, O::ImmUnsigned16, ~0ull, 0x8001},
                      InPlaceCase{B::Or, none, O::ImmUnsigned16, 0xF0000, 0xFFFF},
                      InPlaceCase{B::Xor, none, O::Rt, 0xFF00FF00FF00ull, 0x0FF0},
                      InPlaceCase{B::ShiftLeft32, none, O::ShiftAmount, 0x40000001, 1},
                      InPlaceCase{B::ShiftRightLogical32, zext, O::ShiftAmount, sx(0x80000000), 4},
                      InPlaceCase{B::ShiftLeft32, {U::Identity, U::Mask5}, O::Rt, 3, 33}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return std::to_string(info.index); });

} // namespace
