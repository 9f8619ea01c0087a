// Operation sequences of hand-assembled functions, compared with the expected ones.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace vxa_test;
using namespace vxa_test::mips;

// A table pairs the machine words of a function f with the operation lines the driver should give
// for them. base_mod places f between two neighbours, run_translation runs the driver over it, and
// the joined lines must match as a whole, so order counts as much as content. The Driver tests at
// the end build their own modules for inserted text, comments, a null stream and functions with no
// body or a missing delay slot. Expected lines contain addresses and function indexes as literals,
// so these constants and the order of the add_function calls must change together with them.
constexpr uint32_t F = 0x81000000; // the function under test
constexpr uint32_t G = 0x81000100; // another function of the same section
// The code under test forms this address with lui 0x8100 and addiu 0x200: 0x81000000 + 0x200. It
// lies behind f and g, so table words do not overlap code.
constexpr uint32_t TABLE = 0x81000200;

struct SequenceCase {
    // Becomes part of the gtest name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    // Word i sits at F + 4 * i. A branch offset counts words from the one behind the branch: beq
    // with offset 3 at F goes to F + 4 + 12, which is L_81000010.
    std::vector<uint32_t> words; // of f at F
    // Labels named L_ carry the address of their target. A skip_ label lies behind the delay slot
    // of a likely branch that was not taken, and an after_ label is where a call returns, numbered
    // from 0 in the function.
    std::vector<std::string> expected;
    // Addresses are absolute. The default lets rows without a jump table leave this out.
    std::vector<std::pair<uint32_t, uint32_t>> data = {}; // words put in the section (address, value)
};

// The order of the add_function calls fixes the indexes in the expected lines: f is 0, g is 1 and
// below is 2, hence "call_local 1 g". Adding a function ahead of these would change them.
ModBuilder base_mod(const SequenceCase& c) {
    ModBuilder m;
    // The section starts 0x100 before f to make room for below, and runs from 0x80FFFF00 up to
    // 0x81000F00, which covers G and TABLE too.
    const uint16_t s = m.add_section(F - 0x100, 0x1000);
    m.add_function(s, "f", F, c.words);
    m.add_function(s, "g", G, {jr(ra), nop()});
    // A target at a lower address lets a backward branch leave f. From F + 4 it takes an offset of
    // -66 words, and must become a call and a return rather than a label in f.
    m.add_function(s, "below", F - 0x100, {jr(ra), nop()});
    for (auto [address, value] : c.data) {
        // Written after the functions are in place, so a row's data would win over code at the
        // same address.
        m.put_word(s, address, value);
    }
    return m;
}

// The table is a local static, built on the first call, so it is ready whether gtest asks for the
// row count or a test asks for its row. In the jump table row the lw turns into an Add32: v0 then
// holds the entry's address rather than its content, and the switch works on that register. The
// addend is declared ahead of the addu because that instruction overwrites a0, which is both index
// and result. The fourth table word is 0, no address in f, and the switch has three cases.
const std::vector<SequenceCase>& sequence_cases() {
    // Many rows show a delay slot twice. For jal the slot comes before the call, then a jump to
    // after_0 passes over a second copy in its normal place. A return does the same, with nothing
    // needed to skip the copy behind it. A plain branch runs the slot inside the branch and again
    // on the path not taken; a likely branch jumps over the second copy. A nop gives no operation,
    // so rows with nop slots look shorter. Traps have no slot: they wrap break_trap in a branch,
    // or drop the branch when comparing a register with itself settles the result.
    static const std::vector<SequenceCase> cases = {
        {"beql_skips_its_delay_slot_when_not_taken",
         {beql(a0, a1, offset(F, F + 0x10)), addiu(v0, v0, 1), addiu(v0, v0, 2), nop(), jr(ra), nop()},
         {"begin_function f 0", "open_branch Equal Identity(rs=4) Identity(rt=5)",
          "op_binary Add32 rt=2 rs=2 imm=0x1", "jump_to_label L_81000010", "close_branch",
          "jump_to_label skip_0", "op_binary Add32 rt=2 rs=2 imm=0x1", "place_label skip_0",
          "op_binary Add32 rt=2 rs=2 imm=0x2", "place_label L_81000010", "function_return 0",
          "end_function"}},
        {"jal_returns_behind_its_delay_slot",
         {jal(G), addiu(a0, zero, 1), jal(G), addiu(a0, zero, 2), jr(ra), nop()},
         {"begin_function f 0", "op_binary Add32 rt=4 rs=0 imm=0x1", "call_local 1 g",
          "jump_to_label after_0", "op_binary Add32 rt=4 rs=0 imm=0x1", "place_label after_0",
          "op_binary Add32 rt=4 rs=0 imm=0x2", "call_local 1 g", "jump_to_label after_1",
          "op_binary Add32 rt=4 rs=0 imm=0x2", "place_label after_1", "function_return 0", "end_function"}},
        {"jr_through_a_three_entry_table",
         {lui(v1, 0x8100), addiu(v1, v1, 0x200), addu(a0, v1, a0), lw(v0, 0, a0), jr(v0), nop(), jr(ra),
          addiu(v0, zero, 10), jr(ra), addiu(v0, zero, 11), jr(ra), addiu(v0, zero, 12)},
         {"begin_function f 0",
          "op_unary LuiShift rt=3 imm=0x8100",
          "op_binary Add32 rt=3 rs=3 imm=0x200",
          "declare_jump_table_addend 0x81000010 4",
          "op_binary Add32 rd=4 rs=3 rt=4",
          "op_binary Add32 rt=2 rs=4 imm=0x0",
          "open_switch 0x81000200 2",
          "switch_case 0 L_81000018",
          "switch_case 1 L_81000020",
          "switch_case 2 L_81000028",
          "switch_error 0x81000010 0x81000200",
          "close_switch",
          "place_label L_81000018",
          "op_binary Add32 rt=2 rs=0 imm=0xA",
          "function_return 0",
          "op_binary Add32 rt=2 rs=0 imm=0xA",
          "place_label L_81000020",
          "op_binary Add32 rt=2 rs=0 imm=0xB",
          "function_return 0",
          "op_binary Add32 rt=2 rs=0 imm=0xB",
          "place_label L_81000028",
          "op_binary Add32 rt=2 rs=0 imm=0xC",
          "function_return 0",
          "op_binary Add32 rt=2 rs=0 imm=0xC",
          "end_function"},
         {{TABLE, F + 0x18}, {TABLE + 4, F + 0x20}, {TABLE + 8, F + 0x28}, {TABLE + 12, 0}}},
        {"jump_to_itself_pauses",
         {j(F), nop()},
         {"begin_function f 0", "place_label L_81000000", "pause_self", "end_function"}},
        {"b_to_itself_pauses",
         {addiu(v0, zero, 1), b(-1), nop()},
         {"begin_function f 0", "op_binary Add32 rt=2 rs=0 imm=0x1", "place_label L_81000004", "pause_self",
          "end_function"}},
        {"j_to_another_function_is_a_tail_call",
         {j(G), addiu(a0, zero, 3)},
         {"begin_function f 0", "op_binary Add32 rt=4 rs=0 imm=0x3", "call_local 1 g", "function_return 0",
          "op_binary Add32 rt=4 rs=0 imm=0x3", "end_function"}},
        {"bne_to_another_function_calls_it_inside_the_branch",
         {bne(a0, zero, offset(F, G)), addiu(a0, zero, 3), jr(ra), nop()},
         {"begin_function f 0", "open_branch NotEqual Identity(rs=4) Identity(rt=0)",
          "op_binary Add32 rt=4 rs=0 imm=0x3", "call_local 1 g", "function_return 0", "close_branch",
          "op_binary Add32 rt=4 rs=0 imm=0x3", "function_return 0", "end_function"}},
        {"add_s_checks_modes_and_nans",
         {add_s(0, 2, 4), jr(ra), nop()},
         {"begin_function f 0", "check_fr_mode 0", "check_fr_mode 2", "check_fr_mode 4", "check_nan 2 s",
          "check_nan 4 s", "op_binary AddSingle fd=0 fs=2 ft=4", "function_return 0", "end_function"}},
        {"mfc1_has_no_mode_check_and_ldc1_checks_ft",
         {mfc1(v0, 3), ldc1(6, 8, sp), jr(ra), nop()},
         {"begin_function f 0", "op_unary TruncateToInt32 rt=2 fs=3", "check_fr_mode 6",
          "op_binary LoadDoubleword ft=6 rs=29 imm=0x8", "function_return 0", "end_function"}},
        {"a_branch_as_the_last_word_has_no_delay_slot",
         {addiu(v0, zero, 1), beq(a0, zero, -2)},
         {"begin_function f 0", "place_label L_81000000", "op_binary Add32 rt=2 rs=0 imm=0x1",
          "open_branch Equal Identity(rs=4) Identity(rt=0)", "jump_to_label L_81000000", "close_branch",
          "end_function"}},
        {"two_branches_to_one_target_give_one_label",
         {beq(a0, zero, 3), nop(), bne(a1, zero, 1), nop(), jr(ra), nop()},
         {"begin_function f 0", "open_branch Equal Identity(rs=4) Identity(rt=0)", "jump_to_label L_81000010",
          "close_branch", "open_branch NotEqual Identity(rs=5) Identity(rt=0)", "jump_to_label L_81000010",
          "close_branch", "place_label L_81000010", "function_return 0", "end_function"}},
        {"a_loop_to_the_first_word_next_to_a_tail_call_below_the_function",
         // bne to a function below f (a tail call) must not move f's own first label.
         {addiu(v0, v0, -1), bne(v0, zero, offset(F + 4, F - 0x100)), nop(), bne(v0, a0, offset(F + 12, F)),
          nop(), jr(ra), nop()},
         {"begin_function f 0", "place_label L_81000000", "op_binary Add32 rt=2 rs=2 imm=0xFFFF",
          "open_branch NotEqual Identity(rs=2) Identity(rt=0)", "call_local 2 below", "function_return 0",
          "close_branch", "open_branch NotEqual Identity(rs=2) Identity(rt=4)", "jump_to_label L_81000000",
          "close_branch", "function_return 0", "end_function"}},
        {"jalr_ra_calls_through_the_register",
         {jalr(ra, t9), nop(), jr(ra), nop()},
         {"begin_function f 0", "call_lookup_register 25", "jump_to_label after_0", "place_label after_0",
          "function_return 0", "end_function"}},
        {"jr_without_table_is_an_indirect_tail_call",
         {jr(t9), addiu(a0, zero, 1)},
         {"begin_function f 0", "op_binary Add32 rt=4 rs=0 imm=0x1", "call_lookup_register 25",
          "function_return 0", "op_binary Add32 rt=4 rs=0 imm=0x1", "end_function"}},
        {"bgezal_calls_inside_the_branch_and_returns_behind_the_slot",
         {bgezal(a0, offset(F, G)), addiu(a1, zero, 1), jr(ra), nop()},
         {"begin_function f 0", "open_branch GreaterEqual AsSigned64(rs=4) Identity(Zero)",
          "op_binary Add32 rt=5 rs=0 imm=0x1", "call_local 1 g", "jump_to_label after_0", "close_branch",
          "op_binary Add32 rt=5 rs=0 imm=0x1", "place_label after_0", "function_return 0", "end_function"}},
        {"syscall_ends_the_function",
         {syscall(), nop()},
         {"begin_function f 0", "syscall 0x81000000", "function_return 0", "end_function"}},
        {"coprocessor_status_registers",
         {mfc0(t0, 12), mtc0(t1, 12), cfc1(t2, 31), ctc1(t3, 31), jr(ra), nop()},
         {"begin_function f 0", "read_cop0_status 8", "write_cop0_status 9", "read_cop1_cs 10",
          "write_cop1_cs 11", "function_return 0", "end_function"}},
        {"break_and_multiply",
         {mult(a0, a1), mflo(v0), break_(7), jr(ra), nop()},
         {"begin_function f 0", "mul_div mult 4 5", "op_unary Identity rd=2 Lo", "break_trap 0x81000008",
          "function_return 0", "end_function"}},
        // Conditional traps trip into the break trap when their condition holds.
        {"teq_after_div_traps_on_a_zero_divisor",
         {div(a0, a1), teq(a1, zero, 7), mflo(v0), jr(ra), nop()},
         {"begin_function f 0", "mul_div div 4 5", "open_branch Equal Identity(rs=5) Identity(rt=0)",
          "break_trap 0x81000004", "close_branch", "op_unary Identity rd=2 Lo", "function_return 0",
          "end_function"}},
        {"register_traps_compare_full_registers",
         {tne(a0, a1), tge(a0, a1), tgeu(a0, a1), tlt(a0, a1), tltu(a0, a1), jr(ra), nop()},
         {"begin_function f 0", "open_branch NotEqual Identity(rs=4) Identity(rt=5)", "break_trap 0x81000000",
          "close_branch", "open_branch GreaterEqual AsSigned64(rs=4) AsSigned64(rt=5)",
          "break_trap 0x81000004", "close_branch", "open_branch GreaterEqual Identity(rs=4) Identity(rt=5)",
          "break_trap 0x81000008", "close_branch", "open_branch Less AsSigned64(rs=4) AsSigned64(rt=5)",
          "break_trap 0x8100000C", "close_branch", "open_branch Less Identity(rs=4) Identity(rt=5)",
          "break_trap 0x81000010", "close_branch", "function_return 0", "end_function"}},
        {"immediate_traps_compare_with_the_sign_extended_immediate",
         {teqi(a0, -1), tnei(a0, 2), tgei(a0, -3), tgeiu(a0, 4), tlti(a0, 5), tltiu(a0, -6), jr(ra), nop()},
         {"begin_function f 0",
          "open_branch Equal Identity(rs=4) Identity(imm=0xFFFF)",
          "break_trap 0x81000000",
          "close_branch",
          "open_branch NotEqual Identity(rs=4) Identity(imm=0x2)",
          "break_trap 0x81000004",
          "close_branch",
          "open_branch GreaterEqual AsSigned64(rs=4) Identity(imm=0xFFFD)",
          "break_trap 0x81000008",
          "close_branch",
          "open_branch GreaterEqual Identity(rs=4) Identity(imm=0x4)",
          "break_trap 0x8100000C",
          "close_branch",
          "open_branch Less AsSigned64(rs=4) Identity(imm=0x5)",
          "break_trap 0x81000010",
          "close_branch",
          "open_branch Less Identity(rs=4) Identity(imm=0xFFFA)",
          "break_trap 0x81000014",
          "close_branch",
          "function_return 0",
          "end_function"}},
        {"traps_of_a_register_with_itself_are_decided_here",
         {teq(zero, zero), tne(a0, a0), tge(a0, a0), tltu(a0, a0), jr(ra), nop()},
         {"begin_function f 0", "break_trap 0x81000000", "break_trap 0x81000008", "function_return 0",
          "end_function"}},
    };
    // Tests keep references into this vector, which stays valid because it is constant and lives
    // until the program ends.
    return cases;
}

// The parameter is an index into sequence_cases(), so the case itself is not copied into the test.
class Sequences : public testing::TestWithParam<size_t> {};

TEST_P(Sequences, MatchExpectedOperations) {
    const SequenceCase& c = sequence_cases()[GetParam()];
    ModBuilder m = base_mod(c);
    // Index 0 is f, the first function base_mod adds. Comments stay off by default, so they do not
    // have to appear in the expected lines.
    const TranslateRun run = run_translation(m.context, 0);
    EXPECT_TRUE(run.ok) << run.err;
    // Joining gives one string with a line per operation, so a mismatch is shown as a line by line
    // difference.
    EXPECT_EQ(join(run.ops), join(c.expected));
}

// The end of the range is exclusive, so the indexes run from 0 to the last row and a new row is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Translate, Sequences, testing::Range<size_t>(0, sequence_cases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(sequence_cases()[info.param].name);
                         });

// Two ways to have nothing to translate must end alike: f has words but is marked as empty, and e
// has no words at all. Both keep the opening and closing operations, and the trace entry is still
// written to the text.
TEST(Driver, EmptyBodyAndNoWordsGiveOnlyTheFrame) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    const size_t f = m.add_function(s, "f", F, {addiu(v0, zero, 1), jr(ra), nop()});
    m.context.functions[f].empty_body = true;
    const size_t e = m.add_function(s, "e", F + 0x40, {});
    m.context.emit_trace_entries = true;
    for (size_t index : {f, e}) {
        const TranslateRun run = run_translation(m.context, index);
        EXPECT_TRUE(run.ok);
        // Stops here on a wrong count, since back() below needs a list that is not empty.
        ASSERT_EQ(run.ops.size(), 2u);
        EXPECT_EQ(run.ops.back(), "end_function");
        EXPECT_EQ(run.text, "    TRACE_ENTRY()\n");
    }
}

// The beql at F + 4 with offset 1 goes to F + 12, the jr. Its slot at F + 8 is translated once
// inside the branch and once in its own place, and so is the last nop, which is the slot of the
// jr.
TEST(Driver, TextAroundTheOperations) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    const size_t f = m.add_function(s, "f", F, {nop(), beql(a0, zero, 1), addiu(v0, zero, 1), jr(ra), nop()});
    // Key -1 is text ahead of the first instruction. For key 3 the test asks that the text
    // appears, not where.
    m.context.functions[f].inserted_text[-1] = "int before;";
    m.context.functions[f].inserted_text[3] = "int at_three;";
    const TranslateRun run = run_translation(m.context, f, {.comments = true});
    ASSERT_TRUE(run.ok) << run.err;
    // One comment per translation of an instruction: the delay slot twice.
    const std::vector<std::string> comments = {
        "comment 0x81000000: nop",
        "comment 0x81000004: beql a0,zero,L_8100000C",
        "comment 0x81000008: addiu v0,zero,1",
        "comment 0x81000008: addiu v0,zero,1",
        "comment 0x8100000C: jr ra",
        "comment 0x81000010: nop",
        "comment 0x81000010: nop",
    };
    std::vector<std::string> seen;
    for (const auto& op : run.ops) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (op.rfind("comment ", 0) == 0) {
            seen.push_back(op);
        }
    }
    EXPECT_EQ(join(seen), join(comments));
    // Four spaces, the 11 characters of the text and a newline make 16, so this also proves that
    // nothing was written before it. The check of the first nop goes on from position 16.
    EXPECT_EQ(run.text.substr(0, 16), "    int before;\n");
    EXPECT_NE(run.text.find("    int at_three;\n"), std::string::npos);
    // A nop is a blank line after its comment's indentation.
    EXPECT_EQ(run.text.substr(16, 5), "    \n");
}

// The generator is told to record comments, so their absence below shows that the driver does not
// issue them without a stream. The static lists are empty as well, and the operations must still
// be the usual ones.
TEST(Driver, NullStreamDropsTextAndComments) {
    ModBuilder m;
    const uint16_t s = m.add_section(F, 0x100);
    const size_t f = m.add_function(s, "f", F, {addiu(v0, zero, 1), jr(ra), nop()});
    RecordingGenerator gen(true);
    ASSERT_TRUE(VXATavrin::translate_function_with(gen, m.context, f, nullptr, {}, false));
    EXPECT_EQ(join(gen.ops), join({"begin_function f 0", "op_binary Add32 rt=2 rs=0 imm=0x1",
                                   "function_return 0", "end_function"}));
}

// The jal is the last word, so no delay slot follows it. The label is normally placed behind the
// slot; here it must come before end_function, or the jump to after_0 would have no target.
TEST(Driver, CallAsTheLastWordStillPlacesItsReturnLabel) {
    ModBuilder m;
    // G is 0x100 behind F, so a section of 0x100 bytes would end just before it.
    const uint16_t s = m.add_section(F, 0x200);
    const size_t f = m.add_function(s, "f", F, {addiu(a0, zero, 1), jal(G)});
    m.add_function(s, "g", G, {jr(ra), nop()});
    const TranslateRun run = run_translation(m.context, f);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(join(run.ops),
              join({"begin_function f 0", "op_binary Add32 rt=4 rs=0 imm=0x1", "call_local 1 g",
                    "jump_to_label after_0", "place_label after_0", "end_function"}));
}

} // namespace
