// Call targets and relocations.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace vxa_test;
using namespace vxa_test::mips;
using VXATavrin::CallTargetResult;

// Builds small guest modules by hand and checks how the translator resolves call targets and
// relocations. Most tests start from the shared module of call_mod, add a function f and its
// relocations, run run_translation, and compare the recorded operations and messages as text. The
// first test asks find_call_target directly, without translating anything. Function indexes follow
// the order of the add_function calls, so the numbers in the expected texts (5 for own, 6 for f)
// depend on that order. The last test builds its own module to follow a relocated jump table.
constexpr uint32_t F = 0x81000000;

// Three sections: 0 relocatable (the caller's), 1 relocatable, 2 and 3 fixed.
ModBuilder call_mod() {
    // The six functions added below get indexes 0 to 5 in order, and the tests rely on the next
    // one being 6. Inserting or reordering a function here changes the expected index in
    // FindCallTarget, the "call_local 5 own" lines and the run_translation(m.context, 6) calls.
    ModBuilder m;
    m.add_section(F, 0x400);
    m.add_section(0x81001000, 0x100);
    m.add_section(0x80400000, 0x100, false);
    m.add_section(0x80400000, 0x100, false); // an overlay of section 2
    m.add_section(0x8F000000, 0x10, false);  // import stubs
    m.add_section(F, 0x100, false);          // a fixed section that shadows the start of section 0
    m.add_function(1, "in_other_relocatable", 0x81001000, {jr(ra), nop()});
    m.add_function(2, "fixed_a", 0x80400000, {jr(ra), nop()});
    m.add_function(3, "fixed_b_twin", 0x80400000 + 0, {jr(ra), nop()}); // same vram, other fixed section
    m.add_function(2, "fixed_unique", 0x80400040, {jr(ra), nop()});
    // The empty word list gives this function an address but no code. It lies in an ordinary fixed
    // section, so a call to 0x80400080 is expected to find nothing, in contrast to the empty stub
    // that FindCallTarget later adds to section 4.
    m.add_function(2, "zero_size", 0x80400080, {});
    m.add_function(0, "own", F + 0x100, {jr(ra), nop()});
    return m;
}

// Each case names the calling section and the target address, since the same address can resolve
// differently by caller: 0x81001000 is NotFound from section 0 but Found from section 1.
TEST(Calls, FindCallTarget) {
    ModBuilder m = call_mod();
    struct Case {
        uint16_t section;
        uint32_t vram;
        CallTargetResult result;
        // Compared only for Found; the other results carry 0 as a filler that is not checked.
        size_t index;
    };
    const Case cases[] = {
        {0, F + 0x100, CallTargetResult::Found, 5},      // in the caller's section
        {0, F + 0x80, CallTargetResult::NewStatic, 0},   // in the section, no function there
        {0, 0x80400000, CallTargetResult::Ambiguous, 0}, // two fixed sections define it
        {0, 0x80400040, CallTargetResult::Found, 3},     // one fixed candidate
        {0, 0x81001000, CallTargetResult::NotFound, 0},  // relocatable elsewhere: not by address
        {1, 0x81001000, CallTargetResult::Found, 0},     // with the relocation's section
        {0, 0x80400080, CallTargetResult::NotFound, 0},  // zero-size functions are no targets
        {0, 0x90000000, CallTargetResult::NotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vram << " from section " << c.section);
        // 999 matches no function of the module, so a Found result that leaves the index unwritten
        // fails the comparison.
        size_t index = 999;
        EXPECT_EQ(VXATavrin::find_call_target(m.context, c.section, c.vram, index), c.result);
        if (c.result == CallTargetResult::Found) {
            EXPECT_EQ(index, c.index);
        }
    }
    // A function in the caller's section at an address a fixed section also defines is still
    // a new static function of the caller's section.
    m.add_function(5, "fixed_shadow", F + 0x80, {jr(ra), nop()});
    // From here on only the result is checked, not the index. F + 0x80 now holds fixed_shadow in
    // section 5, yet the lookup from section 0 must not pick it.
    size_t index = 0;
    EXPECT_EQ(VXATavrin::find_call_target(m.context, 0, F + 0x80, index), CallTargetResult::NewStatic);
    // Zero-size functions in the import stub range are targets.
    m.add_function(4, "stub", 0x8F000004, {});
    EXPECT_EQ(VXATavrin::find_call_target(m.context, 0, 0x8F000004, index), CallTargetResult::Found);
    // The flag overrides a lookup that would otherwise succeed: F + 0x100 gave Found, index 5, in
    // the table above and gives Ambiguous now. The caller then has to go through the address
    // lookup, as the lookup_only case below shows.
    m.context.call_through_lookup_only = true;
    EXPECT_EQ(VXATavrin::find_call_target(m.context, 0, F + 0x100, index), CallTargetResult::Ambiguous);
}

// One row of the jal table. Besides the call operation a row states the exact error text and the
// new static functions, so a case that leaves them out demands that both stay empty.
struct CallCase {
    const char* name;
    // The address encoded in the jal. A jal carries only 28 bits of its target and takes the upper
    // four from its own position, so all targets here share the leading 8 of F.
    uint32_t target;
    // Runs after f has been added, and may change context flags or attach a relocation to the jal
    // at F. It must not add functions, because f is found as the last one.
    std::function<void(ModBuilder&)> setup;
    std::string call; // the expected call operation
    std::string err = {};
    // Addresses expected in the list of section 0, the section of f. For new_static that is
    // 0x81000080, the same number that ends the generated name static_0_81000080.
    std::vector<uint32_t> statics = {};
};

TEST(Calls, CallStepChoosesTheCall) {
    using namespace VXATavrin;
    const CallCase cases[] = {
        {"local", F + 0x100, {}, "call_local 5 own"},
        {"new_static", F + 0x80, {}, "call_named static_0_81000080", {}, {F + 0x80}},
        {"ambiguous",
         0x80400000,
         {},
         "call_lookup_address 0x80400000",
         "[Info] Ambiguous jal target 0x80400000 in function f, falling back to function lookup\n"},
        {"lookup_only", F + 0x100, [](ModBuilder& m) { m.context.call_through_lookup_only = true; },
         "call_lookup_address 0x81000100"},
        {"relocation_names_the_section", 0x81001000,
         [](ModBuilder& m) { m.add_reloc(0, F, reloc_mips_26, 1, 0); }, "call_local 0 in_other_relocatable"},
        {"import", 0x8F000000,
         [](ModBuilder& m) {
             m.context.add_dependency("*");
             m.context.add_import_symbol("a", 0);
             m.context.add_import_symbol("b", 0);
             m.add_reloc(0, F, reloc_mips_26, import_section_index, 0, 1, true);
         },
         "call_reference 0xFFFD 1 0x0"},
        {"original_symbol", 0x80300010,
         [](ModBuilder& m) {
             m.context.original_sections.push_back({0x1000, 0x80300000, 0x100, false});
             m.context.original_symbols.push_back({"orig", 0, 0x10, true});
             m.context.skip_call_offset_check = false;
             m.add_reloc(0, F, reloc_mips_26, 0, 0x10, 0, true);
         },
         "call_reference 0x0000 0 0x10"},
        {"event", 0x8F000000,
         [](ModBuilder& m) {
             m.context.add_declared_event("e0");
             m.context.add_declared_event("e1");
             m.add_reloc(0, F, reloc_mips_26, event_section_index, 0, 1, true);
         },
         "trigger_event 1"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModBuilder m = call_mod();
        m.add_function(0, "f", F, {jal(c.target), addiu(a0, zero, 1), jr(ra), nop()});
        // Rows with an empty setup hold no callable, and invoking an empty std::function would
        // throw.
        if (c.setup) {
            c.setup(m);
        }
        // f was the last function added, so its index is size() - 1, which is 6 here.
        const TranslateRun run = run_translation(m.context, m.context.functions.size() - 1);
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.err, c.err);
        // The delay slot's addiu is expected twice: once before the call, so that the callee sees
        // a0 = 1, and once behind the jump to after_0. Control coming back from the call jumps
        // over the second copy, so the slot takes effect once per call.
        const std::vector<std::string> expected = {"begin_function f 6",
                                                   "op_binary Add32 rt=4 rs=0 imm=0x1",
                                                   c.call,
                                                   "jump_to_label after_0",
                                                   "op_binary Add32 rt=4 rs=0 imm=0x1",
                                                   "place_label after_0",
                                                   "function_return 6",
                                                   "end_function"};
        EXPECT_EQ(join(run.ops), join(expected));
        EXPECT_EQ(run.statics.at(0), c.statics);
    }
}

// A j, unlike a jal, leaves nothing to come back to, so the expected operations are the call
// followed at once by function_return, without an after label.
TEST(Calls, JumpToAnImportIsATailCall) {
    using namespace VXATavrin;
    ModBuilder m = call_mod();
    m.add_function(0, "f", F, {j(0x8F000000), nop()});
    // Added after f on purpose: the stub becomes function 7 and f keeps index 6, which
    // run_translation is given below.
    m.add_function(4, "stub", 0x8F000000, {});
    m.context.add_dependency("*");
    m.context.add_import_symbol("imp", 0);
    m.add_reloc(0, F, reloc_mips_26, import_section_index, 0, 0, true);
    const TranslateRun run = run_translation(m.context, 6);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.out, "[Info] Tail call in f to 0x8F000000\n");
    EXPECT_EQ(join(run.ops), join({"begin_function f 6", "call_reference 0xFFFD 0 0x0", "function_return 6",
                                   "end_function"}));
}

TEST(Calls, BranchTailCallNoteHasNoPrefix) {
    ModBuilder m = call_mod();
    // f has four words and ends at 0x81000010, so a branch to 0x81000100, the start of own, leaves
    // the function and counts as a tail call.
    m.add_function(0, "f", F, {beq(a0, zero, offset(F, F + 0x100)), nop(), jr(ra), nop()});
    const TranslateRun run = run_translation(m.context, 6);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.out, "Tail call in f to 0x81000100\n");
}

TEST(Calls, IndirectTailCallNote) {
    ModBuilder m = call_mod();
    // Nothing before the jr loads t9 from a table, so the jump can't become a switch and is
    // reported as an indirect tail call.
    m.add_function(0, "f", F, {jr(t9), nop()});
    const TranslateRun run = run_translation(m.context, 6);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.out, "[Info] Indirect tail call in f\n");
}

// The relocation fields handed to the generator.
TEST(Relocations, FieldsOfRelocatedImmediates) {
    using namespace VXATavrin;
    // Each row attaches relocations to a lui at F and an addiu at F + 4 and states the two
    // operations exactly. In the expected text "reloc=5:1+0x10" reads as relocation type, target
    // section and offset, and it is missing when the immediate is to stay as it is.
    struct Case {
        const char* name;
        std::function<void(ModBuilder&)> setup;
        // Passed on as tag_reference_relocs. It decides whether a relocation into an original
        // section ends in " ref"; the untagged row has the same setup as the row before it and
        // differs only in that ending.
        bool tag;
        std::string lui, addiu;
    };
    const Case cases[] = {
        {"own_relocatable_section",
         [](ModBuilder& m) {
             m.add_reloc(0, F, reloc_mips_hi16, 1, 0x10);
             m.add_reloc(0, F + 4, reloc_mips_lo16, 1, 0x10);
         },
         true, "op_unary LuiShift rt=4 imm=0x8100 reloc=5:1+0x10",
         "op_binary Add32 rt=4 rs=4 imm=0x1010 reloc=6:1+0x10"},
        {"fixed_section_of_the_blob_is_not_relocated",
         [](ModBuilder& m) {
             m.add_reloc(0, F, reloc_mips_hi16, 2, 0x10);
             m.add_reloc(0, F + 4, reloc_mips_lo16, 2, 0x10);
         },
         true, "op_unary LuiShift rt=4 imm=0x8100", "op_binary Add32 rt=4 rs=4 imm=0x1010"},
        {"reference_into_a_fixed_original_section_keeps_the_immediate",
         [](ModBuilder& m) {
             m.context.original_sections.push_back({0x1000, 0x80300000, 0x100, false});
             m.add_reloc(0, F, reloc_mips_hi16, 0, 0x10, 0, true);
             m.add_reloc(0, F + 4, reloc_mips_lo16, 0, 0x10, 0, true);
         },
         true, "op_unary LuiShift rt=4 imm=0x8100", "op_binary Add32 rt=4 rs=4 imm=0x1010"},
        {"reference_into_a_relocatable_original_section",
         [](ModBuilder& m) {
             m.context.original_sections.push_back({0x1000, 0x80300000, 0x100, true});
             m.add_reloc(0, F, reloc_mips_hi16, 0, 0x10, 0, true);
             m.add_reloc(0, F + 4, reloc_mips_lo16, 0, 0x10, 0, true);
         },
         true, "op_unary LuiShift rt=4 imm=0x8100 reloc=5:0+0x10 ref",
         "op_binary Add32 rt=4 rs=4 imm=0x1010 reloc=6:0+0x10 ref"},
        {"reference_untagged",
         [](ModBuilder& m) {
             m.context.original_sections.push_back({0x1000, 0x80300000, 0x100, true});
             m.add_reloc(0, F, reloc_mips_hi16, 0, 0x10, 0, true);
             m.add_reloc(0, F + 4, reloc_mips_lo16, 0, 0x10, 0, true);
         },
         false, "op_unary LuiShift rt=4 imm=0x8100 reloc=5:0+0x10",
         "op_binary Add32 rt=4 rs=4 imm=0x1010 reloc=6:0+0x10"},
        {"redirected_section",
         [](ModBuilder& m) {
             // Only the reported section changes, from 1 to 7; the offset 0x10 and the immediates
             // stay the same.
             m.context.section_redirects[1] = 7;
             m.add_reloc(0, F, reloc_mips_hi16, 1, 0x10);
             m.add_reloc(0, F + 4, reloc_mips_lo16, 1, 0x10);
         },
         true, "op_unary LuiShift rt=4 imm=0x8100 reloc=5:7+0x10",
         "op_binary Add32 rt=4 rs=4 imm=0x1010 reloc=6:7+0x10"},
        {"second_relocation_at_an_address_is_ignored",
         [](ModBuilder& m) {
             m.add_reloc(0, F, reloc_mips_hi16, 1, 0x10);
             // Differs from the first only in its offset, 0x20 against 0x10, so the expected text
             // shows which of the two was used.
             m.add_reloc(0, F, reloc_mips_hi16, 1, 0x20);
             m.add_reloc(0, F + 4, reloc_mips_lo16, 1, 0x10);
         },
         true, "op_unary LuiShift rt=4 imm=0x8100 reloc=5:1+0x10",
         "op_binary Add32 rt=4 rs=4 imm=0x1010 reloc=6:1+0x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModBuilder m = call_mod();
        m.add_function(0, "f", F, {lui(a0, 0x8100), addiu(a0, a0, 0x1010), jr(ra), nop()});
        // Called without a check for an empty function, so each new row must bring a setup.
        c.setup(m);
        const TranslateRun run = run_translation(m.context, 6, {.tag_reference_relocs = c.tag});
        ASSERT_TRUE(run.ok) << run.err;
        // Stops the row before ops[1] and ops[2] are read if the translation produced less; ops[0]
        // is the begin_function line.
        ASSERT_GE(run.ops.size(), 3u);
        EXPECT_EQ(run.ops[1], c.lui);
        EXPECT_EQ(run.ops[2], c.addiu);
    }
}

// Relocations of a function further into its section are found, and a relocated delay
// slot gets its own relocation.
TEST(Relocations, CursorFollowsTheFunctionAndItsDelaySlots) {
    using namespace VXATavrin;
    ModBuilder m = call_mod();
    // If the search for relocations did not move past this entry, it would stay stuck before F +
    // 0x40 and the lui, jal and addiu below would lose theirs.
    m.add_reloc(0, F + 0x10, reloc_mips_lo16, 1, 0x4); // a function before f
    // The delay slot at F + 0x48 carries a relocation and is written twice around the call, so
    // both copies in the expected text must show reloc=6:1+0x10.
    m.add_function(0, "f", F + 0x40, {lui(a0, 0x8100), jal(F + 0x100), addiu(a0, a0, 0x1010), jr(ra), nop()});
    m.add_reloc(0, F + 0x40, reloc_mips_hi16, 1, 0x10);
    m.add_reloc(0, F + 0x44, reloc_mips_26, 0, 0x100);
    m.add_reloc(0, F + 0x48, reloc_mips_lo16, 1, 0x10);
    const TranslateRun run = run_translation(m.context, 6);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(join(run.ops),
              join({"begin_function f 6", "op_unary LuiShift rt=4 imm=0x8100 reloc=5:1+0x10",
                    "op_binary Add32 rt=4 rs=4 imm=0x1010 reloc=6:1+0x10", "call_local 5 own",
                    "jump_to_label after_0", "op_binary Add32 rt=4 rs=4 imm=0x1010 reloc=6:1+0x10",
                    "place_label after_0", "function_return 6", "end_function"}));
}

} // namespace

namespace {

// The load of a table entry through the table's low half becomes an addiu that keeps the
// relocation, so the register receives the relocated address of the entry.
TEST(Relocations, TableLoadBecomesARelocatedAddress) {
    using namespace VXATavrin;
    ModBuilder m;
    m.add_section(F, 0x400);
    m.add_function(0, "f", F,
                   {lui(t0, 0x8100), addu(t0, t1, t0), lw(t0, 0x300, t0), jr(t0), nop(), jr(ra), nop()});
    // The table has one entry, F + 20 = 0x81000014, which is the sixth word of f, the jr ra. That
    // gives the single case label L_81000014.
    m.put_word(0, 0x81000300, F + 20);
    m.add_reloc(0, F, reloc_mips_hi16, 0, 0x300);
    m.add_reloc(0, F + 8, reloc_mips_lo16, 0, 0x300);
    const TranslateRun run = run_translation(m.context, 0);
    ASSERT_TRUE(run.ok) << run.err << run.out;
    // The lw at F + 8 shows up as an Add32, so register 8 holds the entry's address and not its
    // content when the switch opens. The switch therefore gets both the table address and that
    // register. The addend declaration names register 9 and comes before the addu that overwrites
    // register 8.
    EXPECT_EQ(join(run.ops),
              join({"begin_function f 0", "op_unary LuiShift rt=8 imm=0x8100 reloc=5:0+0x300",
                    "declare_jump_table_addend 0x8100000C 9", "op_binary Add32 rd=8 rs=9 rt=8",
                    "op_binary Add32 rt=8 rs=8 imm=0x300 reloc=6:0+0x300", "open_switch 0x81000300 8",
                    "switch_case 0 L_81000014", "switch_error 0x8100000C 0x81000300", "close_switch",
                    "place_label L_81000014", "function_return 0", "end_function"}));
}

} // namespace
