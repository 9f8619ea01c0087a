// Functions that cannot be translated: each fails cleanly with its message, and the
// generator sees begin_function without end_function.
#include <functional>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace vxa_test;
using namespace vxa_test::mips;

// Translates small hand-assembled functions that must be refused and checks the whole visible
// result: the return value, both console streams, the recorded generator calls and the lists of
// static functions. The table from failure_cases() drives one parameterized test, which builds a
// fresh ModBuilder holding f and a neighbour g, applies the setup of the case and translates
// function 0. A case gives just its own message; the test appends the closing line for the stage
// that failed. Two separate tests cover the state of the output stream and a bad function index.
constexpr uint32_t F = 0x81000000;
// Start of g, 0x100 bytes after f in the same section: a valid call target and a valid code
// address that still lies outside f.
constexpr uint32_t G = 0x81000100;

// Cases are filled by position, so those that set a late field pass {} for the ones before it. An
// empty setup means the module is used as built.
struct FailureCase {
    const char* name;
    std::vector<uint32_t> words;
    // Holds the specific message alone, without the closing line that the test adds after it.
    std::string err;      // expected on standard error, in order
    std::string out = {}; // expected on standard output
    // Runs after f and g exist, so it may overwrite blob words, add relocations at addresses of f
    // or change the Context.
    std::function<void(ModBuilder&)> setup = {};
    RunOptions options = {};
    // Selects which closing line is expected: analysis_error when true, compiling_error when
    // false.
    bool analysis = false; // fails in the analysis rather than in an instruction
};

const std::string compiling_error = "Error in tavriniling f, clearing output file\n";
const std::string analysis_error = "Failed to analyze f\n";

// lui/addiu/addu/lw/jr through a table at `table`.
std::vector<uint32_t> table_jump(uint32_t table) {
    // The low half is sign-extended by addiu and the upper half gets no carry adjustment, so the
    // pair yields `table` only when its low half is below 0x8000. The jr through v0 is the fifth
    // word, which is why the messages for a function at 0x81000000 name 0x81000010.
    return {lui(v1, table >> 16),
            addiu(v1, v1, static_cast<int32_t>(static_cast<int16_t>(table & 0xFFFF))),
            addu(a0, v1, a0),
            lw(v0, 0, a0),
            jr(v0),
            nop(),
            jr(ra),
            nop()};
}

// Built once on the first call and shared by the test body and the name generator, which both look
// cases up by index. Most encodings are valid MIPS, and what is refused is the operand, the target
// or the relocation.
const std::vector<FailureCase>& failure_cases() {
    static const std::vector<FailureCase> cases = {
        {"unaligned_stack_load",
         {lw(a0, 6, sp), jr(ra), nop()},
         "Invalid alignment on offset for lw from stack: 6\n",
         {},
         {},
         {},
         true},
        {"negative_stack_load",
         {lw(a0, -8, sp), jr(ra), nop()},
         "Negative offset for lw from stack: -8\n",
         {},
         {},
         {},
         true},
        {"unaligned_stack_store",
         {sw(a0, 2, sp), jr(ra), nop()},
         "Invalid alignment on offset for sw to stack: 2\n",
         {},
         {},
         {},
         true},
        {"negative_stack_store",
         {sw(a0, -4, sp), jr(ra), nop()},
         "Negative offset for sw to stack: -4\n",
         {},
         {},
         {},
         true},
        {"table_whose_first_word_is_outside",
         table_jump(0x81000200),
         "",
         "Failed to determine size of jump table at 0x81000200 for instruction at 0x81000010\n",
         [](ModBuilder& m) { m.put_word(0, 0x81000200, G); },
         {},
         true},
        {"table_below_the_blob",
         table_jump(0x80000100),
         "",
         "Failed to determine size of jump table at 0x80000100 for instruction at 0x81000010\n",
         {},
         {},
         true},
        {"table_past_the_blob",
         table_jump(0x81004000),
         "",
         "Failed to determine size of jump table at 0x81004000 for instruction at 0x81000010\n",
         {},
         {},
         true},
        {"relocations_not_sorted",
         {lui(a0, 0), addiu(a0, a0, 0), jr(ra), nop()},
         "Relocations of section 0 are not sorted by address\n",
         {},
         [](ModBuilder& m) {
             // Added in descending order on purpose: add_reloc appends without sorting, so the
             // list holds F + 4 before F.
             m.add_reloc(0, F + 4, VXATavrin::reloc_mips_lo16, 0, 0x10);
             m.add_reloc(0, F, VXATavrin::reloc_mips_hi16, 0, 0x10);
         },
         {},
         true},
        {"jalr_with_another_return_register",
         {jalr(t0, t9), nop(), jr(ra), nop()},
         "Invalid return address reg for jalr: f8\n"},
        {"mfc0_of_another_register", {mfc0(t0, 13), jr(ra), nop()}, "Unhandled cop0 register in mfc0: 13\n"},
        {"mtc0_of_another_register", {mtc0(t0, 9), jr(ra), nop()}, "Unhandled cop0 register in mtc0: 9\n"},
        {"cfc1_of_another_register",
         {cfc1(t0, 0), jr(ra), nop()},
         "Invalid FP control register for cfc1: 0\n"},
        {"ctc1_of_another_register",
         {ctc1(t0, 30), jr(ra), nop()},
         "Invalid FP control register for ctc1: 30\n"},
        {"unhandled_instructions", {sync_(), jr(ra), nop()}, "Unhandled instruction: sync\n"},
        {"tlb_write", {tlbwi(), jr(ra), nop()}, "Unhandled instruction: tlbwi\n"},
        {"cache_operation", {cache(0x10, 0, a0), jr(ra), nop()}, "Unhandled instruction: cache\n"},
        {"a_failing_delay_slot_fails_its_branch",
         {beq(a0, zero, 2), mfc0(t0, 13), nop(), jr(ra), nop()},
         "Unhandled cop0 register in mfc0: 13\n"},
        {"a_failing_delay_slot_fails_its_call",
         {jal(G), sync_(), jr(ra), nop()},
         "Unhandled instruction: sync\n"},
        {"branch_in_a_delay_slot",
         {beq(a0, zero, 2), bne(a1, zero, 1), nop(), jr(ra), nop()},
         "Branch or jump in the delay slot of 0x81000000 in f: bne\n"},
        {"conditional_trap_in_a_branch_delay_slot",
         {beq(a0, zero, 2), teq(a1, zero), nop(), jr(ra), nop()},
         "Unhandled instruction: teq\n"},
        {"branch_outside_to_no_function",
         {beq(a0, zero, 0x100), nop(), jr(ra), nop()},
         "[Warn] Function f is branching outside of the function (to 0x81000404)\n"},
        {"jump_outside_to_no_function",
         {j(0x81000500), nop()},
         "Unhandled branch in f at 0x81000000 to 0x81000500\n"},
        {"call_to_no_function_outside_the_section",
         {jal(0x82000000), nop(), jr(ra), nop()},
         "No function found for jal target: 0x82000000\n"},
        {"new_static_function_without_lists",
         {jal(0x81000080), nop(), jr(ra), nop()},
         "No function starts at jal target 0x81000080 in f, and no list of static functions was given for "
         "section 0\n",
         {},
         {},
         RunOptions{.static_lists = false}},
        {"import_call_with_a_hi16_relocation",
         {jal(0x8F000000), nop(), jr(ra), nop()},
         "Unsupported reloc type 5 on jal instruction in f\n",
         {},
         [](ModBuilder& m) {
             // Symbol 0 is the import added here, so the lookup can succeed and the relocation
             // type is what gets refused.
             m.context.add_dependency("*");
             m.context.add_import_symbol("imported", 0);
             m.add_reloc(0, F, VXATavrin::reloc_mips_hi16, VXATavrin::import_section_index, 0, 0, true);
         }},
        {"import_call_with_an_addend",
         {jal(0x8F000000), nop(), jr(ra), nop()},
         "Function f uses a MIPS_R_26 addend, which is not supported yet\n",
         {},
         [](ModBuilder& m) {
             m.context.add_dependency("*");
             m.context.add_import_symbol("imported", 0);
             // With this check enabled the nonzero target offset of 8 in the next relocation is
             // reported as an addend.
             m.context.skip_call_offset_check = false;
             m.add_reloc(0, F, VXATavrin::reloc_mips_26, VXATavrin::import_section_index, 8, 0, true);
         }},
        {"call_of_a_missing_import",
         {jal(0x8F000000), nop(), jr(ra), nop()},
         "Call in f at 0x81000000 names symbol 3 of section 0xFFFD, which does not exist\n",
         {},
         [](ModBuilder& m) {
             // No import symbol is added first, so index 3 names nothing.
             m.add_reloc(0, F, VXATavrin::reloc_mips_26, VXATavrin::import_section_index, 0, 3, true);
         }},
        {"call_of_a_missing_event",
         {jal(0x8F000000), nop(), jr(ra), nop()},
         "Call in f at 0x81000000 triggers event 1, but only 0 events are declared\n",
         {},
         [](ModBuilder& m) {
             // The module declares no events, hence the count of 0 in the message.
             m.add_reloc(0, F, VXATavrin::reloc_mips_26, VXATavrin::event_section_index, 0, 1, true);
         }},
    };
    return cases;
}

// The parameter is an index into failure_cases(), not the case itself, which keeps the printed
// parameter short.
class Failures : public testing::TestWithParam<size_t> {};

// The order of setup matters: the section comes first because add_function looks it up, and f is
// added before g so that it gets index 0, the one translated.
TEST_P(Failures, FailCleanlyWithTheirMessage) {
    const FailureCase& c = failure_cases()[GetParam()];
    ModBuilder m;
    // 0x400 bytes end the section at 0x81000400. The branch case relies on this: offset 0x100 from
    // 0x81000000 gives 0x81000000 + 4 + 0x400 = 0x81000404, just past the end.
    const uint16_t s = m.add_section(F, 0x400);
    m.add_function(s, "f", F, c.words);
    m.add_function(s, "g", G, {jr(ra), nop()});
    if (c.setup) {
        c.setup(m);
    }
    const TranslateRun run = run_translation(m.context, 0, c.options);
    EXPECT_FALSE(run.ok);
    // Has to be an ASSERT, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(run.ops.empty());
    EXPECT_EQ(run.ops.front(), "begin_function f 0");
    // The last recorded call shows that the function was left open: a failure must not look like a
    // finished function to the generator.
    EXPECT_NE(run.ops.back(), "end_function");
    // Compares the full text, so an extra, missing or reordered message fails the case too.
    EXPECT_EQ(run.err, c.err + (c.analysis ? analysis_error : compiling_error));
    EXPECT_EQ(run.out, c.out);
    // A failed translation must not leave behind newly found static functions for a caller to
    // translate later.
    for (const auto& list : run.statics) {
        EXPECT_TRUE(list.empty());
    }
}

// The range covers the table by its size, so a new case needs no change here. Case names become
// test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Translate, Failures, testing::Range<size_t>(0, failure_cases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(failure_cases()[info.param].name);
                         });

// The valid addiu comes before the refused sync, so translation is already under way when it
// fails.
TEST(Failures, StreamKeepsItsTextAndLosesItsErrorFlags) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    m.add_function(s, "f", F, {addiu(v0, zero, 1), sync_(), jr(ra), nop()});
    RecordingGenerator gen;
    std::ostringstream text;
    testing::internal::CaptureStderr();
    // Written before failbit is set, because an insertion into a failed stream adds nothing.
    text << "kept ";
    text.setstate(std::ios::failbit);
    EXPECT_FALSE(VXATavrin::translate_function_with(gen, m.context, 0, &text, {}, false));
    // Ends the capture and drops the text; the messages themselves are checked by the
    // parameterized test.
    testing::internal::GetCapturedStderr();
    // good() needs every state flag clear, including the failbit set above by the test itself.
    EXPECT_TRUE(text.good());
    EXPECT_EQ(text.str(), "kept ");
}

// The module has a section but no functions, so index 5 is past the end. Unlike the table cases,
// nothing may reach the generator here, not even begin_function, and the output stream may be
// null.
TEST(Failures, FunctionIndexOutOfRange) {
    ModBuilder m;
    m.add_section(F, 0x100);
    RecordingGenerator gen;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(VXATavrin::translate_function_with(gen, m.context, 5, nullptr, {}, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Function index 5 is out of range (0 functions)\n");
    EXPECT_TRUE(gen.ops.empty());
}

} // namespace
