// Finishing the live generator: refusals, jump tables and their switch-error stubs,
// local and import calls, and the result's fields.
#include <cstring>

#include "live_test_support.hpp"

namespace {

using namespace VXATavrin;
using namespace live_test;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;
using S = StoreKind;

// Sets the three register numbers, in the order rd, rs, rt, and leaves the other fields at their
// defaults. Callers that need an immediate fill in imm16 afterwards.
InstructionFields regs(int rd, int rs, int rt) {
    InstructionFields f;
    f.rd = rd;
    f.rs = rs;
    f.rt = rt;
    return f;
}

// Takes the fields by value, so the set shared by the refusal cases is not changed. The relocation
// refers to section 0.
InstructionFields with_reloc(InstructionFields f, uint8_t type) {
    f.reloc_type = type;
    f.reloc_section = 0;
    return f;
}

// Every refusal sets the sticky flag: emission goes on, and finish gives no usable code.
TEST_F(LiveTest, RefusedOperationsMakeTheResultUnusable) {
    // Gives section 0, the one with_reloc names, an address. The array is static because params
    // keeps a pointer to it after this statement.
    static uint32_t sections[1] = {0x80100000};
    params.local_section_addresses = sections;
    struct Case {
        const char* name;
        std::function<void(LiveGenerator&)> emit;
    };
    const InstructionFields f = regs(10, 8, 9);
    const std::vector<Case> cases = {
        {"high-word output",
         [&](LiveGenerator& g) {
             g.op_unary({U::Identity, O::FdHighWord, O::Rs}, f);
         }},
        {"high-word input",
         [&](LiveGenerator& g) {
             g.op_binary({B::Add32, O::Rd, none, {O::FsHighWord, O::Rt}}, f);
         }},
        {"low-word input",
         [&](LiveGenerator& g) {
             g.op_binary({B::Add32, O::Rd, none, {O::FsLowWord, O::Rt}}, f);
         }},
        {"low-word output",
         [&](LiveGenerator& g) {
             g.op_binary({B::Add32, O::FdLowWord, none, {O::Rs, O::Rt}}, f);
         }},
        {"HI16 on a binary",
         [&](LiveGenerator& g) {
             // HI16 stands for the upper half of an address, which a lui takes; the immediate of
             // an add takes the LO16 half.
             g.op_binary({B::Add32, O::Rd, none, {O::Rs, O::ImmSigned16}}, with_reloc(f, reloc_mips_hi16));
         }},
        {"relocation on a subtraction",
         [&](LiveGenerator& g) {
             g.op_binary({B::Sub32, O::Rd, none, {O::Rs, O::ImmSigned16}}, with_reloc(f, reloc_mips_lo16));
         }},
        {"relocation with a register input",
         [&](LiveGenerator& g) {
             // Both inputs are registers, so there is no immediate for the relocation to fill.
             g.op_binary({B::Add32, O::Rd, none, {O::Rs, O::Rt}}, with_reloc(f, reloc_mips_lo16));
         }},
        {"unaccepted first transform",
         [&](LiveGenerator& g) {
             // Mask5 limits a shift amount and belongs on the second input of a shift; here it is
             // on the first input of an add.
             g.op_binary({B::Add32, O::Rd, {U::Mask5, U::Identity}, {O::Rs, O::Rt}}, f);
         }},
        {"unaccepted second transform",
         [&](LiveGenerator& g) {
             g.op_binary({B::Add32, O::Rd, {U::Identity, U::ZeroExtend32}, {O::Rs, O::Rt}}, f);
         }},
        {"True",
         [&](LiveGenerator& g) {
             g.op_binary({B::True, O::Rd, none, {O::Rs, O::Rt}}, f);
         }},
        {"two low words",
         [&](LiveGenerator& g) {
             g.op_unary({U::Identity, O::FdLowWord, O::FsLowWord}, f);
         }},
        {"unary ZeroExtend32",
         [&](LiveGenerator& g) {
             g.op_unary({U::ZeroExtend32, O::Rd, O::Rs}, f);
         }},
        {"unary Mask6",
         [&](LiveGenerator& g) {
             g.op_unary({U::Mask6, O::Rd, O::Rs}, f);
         }},
        {"lui of a register",
         [&](LiveGenerator& g) {
             g.op_unary({U::LuiShift, O::Rd, O::Rs}, f);
         }},
        {"LO16 on lui",
         [&](LiveGenerator& g) {
             // The reverse of the HI16 case above: lui produces the upper half, so the low half of
             // an address has no place in it.
             g.op_unary({U::LuiShift, O::Rt, O::ImmUnsigned16}, with_reloc(f, reloc_mips_lo16));
         }},
        {"HI16 on a store",
         [&](LiveGenerator& g) {
             g.op_store({S::StoreWord, O::Rt}, with_reloc(f, reloc_mips_hi16));
         }},
        {"call by name", [&](LiveGenerator& g) { g.call_named("somewhere"); }},
        {"branch inside a branch",
         [&](LiveGenerator& g) {
             // The second open comes while the first branch is still open. Branches don't nest, so
             // the single close that follows can't repair the result.
             g.open_branch({B::Equal, none, {O::Rs, O::Rt}}, f);
             g.open_branch({B::Equal, none, {O::Rs, O::Rt}}, f);
             g.close_branch();
         }},
        {"float comparison in a branch",
         [&](LiveGenerator& g) {
             g.open_branch({B::LessSingle, none, {O::FsSingle, O::FtSingle}}, f);
             g.close_branch();
         }},
        {"unsigned transform in a branch",
         [&](LiveGenerator& g) {
             g.open_branch({B::Less, {U::AsUnsigned64, U::Identity}, {O::Rs, O::Rt}}, f);
             g.close_branch();
         }},
        {"relocated branch",
         [&](LiveGenerator& g) {
             g.open_branch({B::Equal, none, {O::Rs, O::Rt}}, with_reloc(f, reloc_mips_lo16));
             g.close_branch();
         }},
        {"close without open", [&](LiveGenerator& g) { g.close_branch(); }},
        {"jump to a label never placed", [&](LiveGenerator& g) { g.jump_to_label("L_80000000"); }},
        {"branch left open",
         [&](LiveGenerator& g) {
             // Nothing is wrong at the moment this is emitted, since a close could still follow.
             // The fault can be known only once emission has ended.
             g.open_branch({B::Equal, none, {O::Rs, O::Rt}}, f);
         }},
    };
    for (const Case& c : cases) {
        LiveGeneratedCode code = build(c.emit);
        // A refusal shows up in three places: the flag is false, there is no code block, and the
        // function list is empty, so a caller finds no entry to run by mistake.
        EXPECT_FALSE(code.good) << c.name;
        EXPECT_EQ(code.code, nullptr) << c.name;
        EXPECT_TRUE(code.functions.empty()) << c.name;
    }
    // Changed after the loop, so the cases above run with the handler setting they were given by
    // the fixture.
    params.syscall_handler = nullptr;
    EXPECT_FALSE(build([](LiveGenerator& g) { g.syscall(0x80000010); }).good) << "syscall without a handler";
}

TEST_F(LiveTest, EmptyBlobFinishesValid) {
    LiveGenerator g(0, params);
    LiveGeneratedCode code = g.finish();
    EXPECT_TRUE(code.good);
    // A valid result may have no code block: with zero functions there is nothing to place. Test
    // good, not the code pointer, to tell success from failure.
    EXPECT_EQ(code.code, nullptr);
    EXPECT_EQ(code.code_size, 0u);
    EXPECT_TRUE(code.functions.empty());
    // The first finish hands over the result, so a generator can be finished once.
    EXPECT_FALSE(g.finish().good) << "a second finish gives nothing usable";
}

TEST_F(LiveTest, FunctionsNeverBegunHaveNoEntry) {
    LiveGenerator g(3, params);
    g.begin_function("f0", 0);
    g.end_function();
    g.begin_function("f2", 2);
    g.end_function();
    LiveGeneratedCode code = g.finish();
    ASSERT_TRUE(code.good);
    // The list keeps one slot per function number given to the constructor, so f2 stays at index 2
    // and the skipped f1 leaves a null. Whoever calls through this list has to expect null
    // entries.
    ASSERT_EQ(code.functions.size(), 3u);
    EXPECT_NE(code.functions[0], nullptr);
    EXPECT_EQ(code.functions[1], nullptr);
    EXPECT_NE(code.functions[2], nullptr);
    EXPECT_GT(code.code_size, 0u);
    code.functions[2](rdram(), &ctx); // falls off its end: returns
}

TEST_F(LiveTest, LocalCallsAndTheirFailures) {
    const Context context;
    {
        // f0 calls f1, placed after it; f1 sets v0.
        LiveGenerator g(2, params);
        g.begin_function("f0", 0);
        // f1 has no address yet when this call is emitted, so its target is settled later, by the
        // time finish returns.
        g.call_local(context, 1);
        // v1 = v0 + v0 after the call. f1 leaves 21 in v0, so 42 shows that the value was read
        // after f1 returned.
        g.op_binary({B::Add32, O::Rd, none, {O::Rs, O::Rt}}, regs(3, 2, 2));
        g.function_return(context, 0);
        g.end_function();
        g.begin_function("f1", 1);
        // With rs as register zero, the or below simply loads the immediate 21 into v0.
        InstructionFields v0 = regs(0, 0, 2);
        v0.imm16 = 21;
        g.op_binary({B::Or, O::Rt, none, {O::Rs, O::ImmUnsigned16}}, v0);
        g.function_return(context, 1);
        g.end_function();
        LiveGeneratedCode code = g.finish();
        ASSERT_TRUE(code.good);
        code.functions[0](rdram(), &ctx);
        EXPECT_EQ(ctx.r3, 42u);
    }
    {
        LiveGenerator g(2, params);
        g.begin_function("f0", 0);
        // The generator was told of two functions, and leaving one out is allowed, as the test
        // above shows. Calling the missing one is what makes the result unusable.
        g.call_local(context, 1);
        g.end_function();
        EXPECT_FALSE(g.finish().good) << "a call of a function never begun";
    }
    {
        LiveGenerator g(2, params);
        g.begin_function("f0", 0); // its translation failed: no end_function
        g.begin_function("f1", 1);
        g.end_function();
        EXPECT_FALSE(g.finish().good) << "a function left open";
    }
}

TEST_F(LiveTest, ImportCallsFollowOnePatch) {
    const Context context;
    LiveGenerator g(2, params);
    g.begin_function("f0", 0);
    // Two calls of the same import, index 1. Each call site gets its own patch entry under that
    // index, so the patches are counted per call, not per import.
    g.call_reference(context, import_section_index, 1, 0);
    g.call_reference(context, import_section_index, 1, 0);
    g.end_function();
    g.begin_function("f1", 1);
    g.call_reference(context, 3, 0, 0x120);
    g.end_function();
    LiveGeneratedCode code = g.finish();
    ASSERT_TRUE(code.good);
    EXPECT_EQ(code.import_patches.size(), 2u);
    EXPECT_EQ(code.import_patches.count(1), 2u);
    ASSERT_EQ(code.reference_symbol_patches.size(), 1u);
    // The key packs the section in the low half and the offset in the upper half: section 3 with
    // offset 0x120 gives 0x0000012000000003.
    EXPECT_EQ(code.reference_symbol_patches[0].key, 3u | (uint64_t{0x120} << 32));
    for (const auto& [index, at] : code.import_patches) {
        uint64_t target = 0;
        // The target is eight bytes inside generated code and need not be aligned, so it is copied
        // out instead of read through a uint64_t pointer.
        std::memcpy(&target, reinterpret_cast<void*>(at), 8);
        EXPECT_EQ(target, unpatched_import_target);
    }
    uint64_t reference_target = 0;
    std::memcpy(&reference_target, reinterpret_cast<void*>(code.reference_symbol_patches[0].patch_address),
                8);
    // Reference calls hold a placeholder of their own until patched. This one stays unpatched, so
    // the test doesn't run f1.
    EXPECT_EQ(reference_target, unpatched_reference_target);
    code.set_imported_function(7, imported_a); // no call uses it: nothing changes
    // One call by import index rewrites both sites, which the two records of imported_a below
    // confirm.
    code.set_imported_function(1, imported_a);
    ctx.r4 = 1;
    code.functions[0](rdram(), &ctx);
    const std::vector<Call> expected = {{"imported_a", 1, 1}, {"imported_a", 1, 1}};
    EXPECT_EQ(calls(), expected);
}

// A function with a jump table of three entries at 0x80001000 (a section that does not
// move): each entry sets v0 to its case number.
void emit_switch_function(LiveGenerator& g, const Context& context, const std::string& name, size_t index,
                          uint32_t table_vram, uint32_t jr_vram) {
    JumpTable table;
    table.vram = table_vram;
    table.jr_vram = jr_vram;
    table.section_index = 0xFFFF;
    // Each function's labels lie in their own block of 0x100 bytes, so both can share a generator
    // without label clashes: function 1 uses 0x80002100, 0x80002108 and 0x80002110.
    const uint32_t code_vram = 0x80002000 + static_cast<uint32_t>(index) * 0x100;
    table.entries = {code_vram, code_vram + 8, code_vram + 16};
    g.begin_function(name, index);
    // Register 8 holds the address of the selected table entry, not an index. The case number
    // comes from its distance to the table's start, divided by 4.
    g.open_switch(context, table, 8);
    for (int k = 0; k < 3; k++) {
        g.switch_case(k, instruction_label(table.entries[static_cast<size_t>(k)]));
    }
    // The error stub is emitted after the cases and before the switch closes. It is given both
    // addresses because its message prints them.
    g.switch_error(jr_vram, table_vram);
    g.close_switch();
    for (int k = 0; k < 3; k++) {
        g.place_label(instruction_label(table.entries[static_cast<size_t>(k)]));
        InstructionFields v0 = regs(0, 0, 2);
        // Case k returns 10 + k, so case 0 gives 10 and can't be confused with the 0 that run_case
        // puts in v0 beforehand.
        v0.imm16 = static_cast<uint16_t>(10 + k);
        g.op_binary({B::Or, O::Rt, none, {O::Rs, O::ImmUnsigned16}}, v0);
        g.function_return(context, index);
    }
    g.end_function();
}

// Builds two switch functions in a single generator, so a table, stub or name credited to the
// wrong function becomes visible.
class LiveSwitchTest : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        LiveGenerator g(2, params);
        emit_switch_function(g, context, "first_switch", 0, 0x80001000, 0x80003008);
        emit_switch_function(g, context, "second_switch", 1, 0x80001100, 0x80003108);
        code = g.finish();
        ASSERT_TRUE(code.good);
        ASSERT_EQ(code.jump_tables.size(), 2u);
        ASSERT_EQ(code.name_copies.size(), 2u);
    }
    // Runs one function with the entry address in r8, sign-extended as a 32-bit address is held in
    // a 64-bit register: 0x80001004 becomes 0xFFFFFFFF80001004. Clearing v0 first keeps an earlier
    // run's result from passing for this one's.
    uint64_t run_case(size_t function, uint32_t value) {
        ctx.r8 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
        ctx.r2 = 0;
        code.functions[function](rdram(), &ctx);
        return ctx.r2;
    }
    Context context;
    LiveGeneratedCode code;
};

TEST_F(LiveSwitchTest, CasesReachTheirLabels) {
    EXPECT_EQ(run_case(0, 0x80001000), 10u);
    // 0x80001004 is 4 bytes into the table, so case 1 runs and returns 11.
    EXPECT_EQ(run_case(0, 0x80001004), 11u);
    EXPECT_EQ(run_case(0, 0x80001008), 12u);
    EXPECT_EQ(run_case(1, 0x80001104), 11u);
    // An offset inside an entry selects that entry, as the C text's "(value) >> 2".
    EXPECT_EQ(run_case(0, 0x80001007), 11u);
    EXPECT_EQ(run_case(1, 0x80001101), 10u);
    // The finished tables hold host addresses, and each must point into this result's own code
    // block.
    const auto start = reinterpret_cast<uint64_t>(code.code);
    for (const auto& table : code.jump_tables) {
        for (size_t i = 0; i < 3; i++) {
            EXPECT_GE(table[i], start);
            EXPECT_LT(table[i], start + code.code_size);
        }
    }
}

TEST_F(LiveSwitchTest, IndexPastTheTableReportsItsOwnFunction) {
    // 12 bytes past the start selects entry 3, the first one beyond a table of three.
    EXPECT_EXIT(run_case(0, 0x8000100C), ::testing::ExitedWithCode(1), "");
    // Four bytes below the table the offset is negative. The bounds check has to catch that too,
    // or the jump would read memory in front of the first entry.
    EXPECT_EXIT(run_case(0, 0x80000FFC), ::testing::ExitedWithCode(1), "");
    // switch_error prints on standard output: check the text through a pipe of our own.
    for (const auto& [function, expected] :
         {std::pair<size_t, const char*>{0,
                                         "Switch-case out of bounds in first_switch at 0x80003008 for jump "
                                         "table at 0x80001000\n"},
          std::pair<size_t, const char*>{1,
                                         "Switch-case out of bounds in second_switch at 0x80003108 for jump "
                                         "table at 0x80001100\n"}}) {
        // 0x80001200 lies past both tables: entry 128 counted from the first and entry 64 from the
        // second. The redirection happens in the death test's child process, so the parent's
        // standard output is unaffected.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                std::freopen("/dev/stderr", "w", stdout);
                run_case(function, 0x80001200);
            },
            ::testing::ExitedWithCode(1), expected);
    }
}

TEST_F(LiveTest, JumpTableLabelNeverPlacedFails) {
    const Context context;
    LiveGenerator g(1, params);
    JumpTable table;
    table.vram = 0x80001000;
    table.jr_vram = 0x80002010;
    table.section_index = 0xFFFF;
    // The single entry points at 0x80002000, and no label is placed for that address before
    // finish. The table would have an entry with no host address to jump to.
    table.entries = {0x80002000};
    g.begin_function("f", 0);
    g.open_switch(context, table, 8);
    g.end_function();
    EXPECT_FALSE(g.finish().good);
}

} // namespace
