// Every function the cross compiler writes for our fixture, at each optimisation level and
// with both kinds of division checks, translates, and its operations form a well-built
// function: labels placed once and every jump's label placed, branches not nested, switches
// complete.
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

#ifdef VXA_TRANSLATE_FIXTURES
#include "vxa_mkmod/mod_builder.hpp"
#endif

namespace {

using namespace vxa_test;

#ifdef VXA_TRANSLATE_FIXTURES
// Translates compiled fixtures and randomly built functions and checks the form of the resulting
// operations without executing them. Both tests hand the recorded operation texts to
// check_function, which verifies labels, branches and switches and returns counts in a Shape. The
// fixture test adds those counts up to show that switches, conditional traps and tail calls really
// occur. The random test also accepts a failed translation, provided it leaves a message. Fixture
// names come from a comma-separated build setting, and without it the fixture test is skipped
// while the random one still runs.
std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    std::stringstream list(VXA_TRANSLATE_FIXTURES);
    for (std::string name; std::getline(list, name, ',');) {
        names.push_back(name);
    }
    return names;
}
#endif

// Searching backwards from position 0 can only match at the very start, so the rest of the string
// is not scanned.
bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Takes the text behind the last space, which is the label both in "jump_to_label after_0" and in
// "switch_case 0 L_81000014". Text without a space comes back whole, because npos + 1 is 0.
std::string argument(const std::string& op) {
    return op.substr(op.rfind(' ') + 1);
}

// Checks the shape of one function's operations; returns what it found.
struct Shape {
    int switches = 0;
    // Counts traps only between open_branch and close_branch, the form a conditional trap takes; a
    // plain break outside a branch is left out.
    int traps_in_branches = 0;
    int tail_calls = 0;
};

// Needs at least one operation, since it reads the first and last. Apart from a switch that runs
// to the end, a broken rule is recorded as a failure and the scan goes on, so one call can report
// several problems.
Shape check_function(const std::vector<std::string>& ops, const std::string& name) {
    SCOPED_TRACE(name);
    Shape shape;
    EXPECT_TRUE(starts_with(ops.front(), "begin_function"));
    EXPECT_EQ(ops.back(), "end_function");
    // Jumps may lead forward to labels that come later, so both sets are filled first and compared
    // only after the loop.
    std::set<std::string> placed, jumped;
    bool in_branch = false;
    for (size_t i = 0; i < ops.size(); i++) {
        const std::string& op = ops[i];
        if (starts_with(op, "place_label ")) {
            EXPECT_TRUE(placed.insert(argument(op)).second) << "placed twice: " << op;
        } else if (starts_with(op, "jump_to_label ") || starts_with(op, "switch_case ")) {
            jumped.insert(argument(op));
        } else if (starts_with(op, "open_branch")) {
            EXPECT_FALSE(in_branch) << "nested at " << i;
            in_branch = true;
        } else if (op == "close_branch") {
            EXPECT_TRUE(in_branch) << "close without open at " << i;
            in_branch = false;
        } else if (starts_with(op, "break_trap") && in_branch) {
            shape.traps_in_branches++;
        } else if (starts_with(op, "open_switch")) {
            shape.switches++;
            // Looks ahead without moving i, so the outer loop still visits the cases and collects
            // their labels. For a switch at i = 10 with three cases, k ends at 14, where
            // switch_error must stand, with close_switch at 15.
            size_t k = i + 1;
            for (int c = 0; k < ops.size() && starts_with(ops[k], "switch_case "); k++, c++) {
                // Case numbers must count up from 0 without gaps, since a case's position stands
                // for its entry in the table.
                EXPECT_TRUE(starts_with(ops[k], ("switch_case " + std::to_string(c) + " L_").c_str()));
            }
            EXPECT_GT(k, i + 1) << "switch without cases";
            // Both ops[k] and ops[k + 1] are read next. The break ends the scan, but the label
            // checks below still run on what was collected.
            if (k + 1 >= ops.size()) {
                ADD_FAILURE() << "switch runs to the end";
                break;
            }
            EXPECT_TRUE(starts_with(ops[k], "switch_error "));
            EXPECT_EQ(ops[k + 1], "close_switch");
        } else if (starts_with(op, "function_return") && i > 0 &&
                   (starts_with(ops[i - 1], "call_local") || starts_with(ops[i - 1], "call_reference"))) {
            shape.tail_calls++;
        }
    }
    EXPECT_FALSE(in_branch);
    for (const std::string& label : jumped) {
        EXPECT_TRUE(placed.contains(label)) << "never placed: " << label;
    }
    return shape;
}

#ifdef VXA_TRANSLATE_FIXTURES

TEST(Compiled, EveryFunctionOfTheFixturesTranslates) {
    for (const std::string& fixture : fixture_names()) {
        SCOPED_TRACE(fixture);
        const auto bytes = vxa_mkmod::read_file(std::string(VXA_FIXTURE_DIR) + "/" + fixture + ".o");
        ASSERT_TRUE(bytes.has_value());
        std::string error;
        auto mod = vxa_mkmod::build_mod(*bytes, {}, error);
        ASSERT_TRUE(mod.has_value()) << error;
        const VXATavrin::Context& context = mod->context;
        Shape total;
        size_t translated = 0;
        for (size_t i = 0; i < context.functions.size(); i++) {
            if (context.functions[i].words.empty()) {
                continue; // import stubs
            }
            // Comments are switched on so that they can be counted against the words of the
            // function below.
            const TranslateRun run = run_translation(context, i, {.comments = true});
            ASSERT_TRUE(run.ok) << context.functions[i].name << ": " << run.err << run.out;
            EXPECT_EQ(run.err, "") << context.functions[i].name;
            // Every word got at least its own comment.
            size_t comments = 0;
            for (const auto& op : run.ops) {
                comments += starts_with(op, "comment ") ? 1 : 0;
            }
            EXPECT_GE(comments, context.functions[i].words.size());
            const Shape shape = check_function(run.ops, context.functions[i].name);
            total.switches += shape.switches;
            total.traps_in_branches += shape.traps_in_branches;
            total.tail_calls += shape.tail_calls;
            // An entry here would mean that a call went to an address in the section where no
            // function is known.
            for (const auto& list : run.statics) {
                EXPECT_TRUE(list.empty()) << context.functions[i].name;
            }
            translated++;
        }
        // Keeps the test from passing on a module in which nearly everything was skipped as a
        // stub.
        EXPECT_GE(translated, 20u);
        EXPECT_GE(total.switches, 1) << "the fixture's dense switch is a jump table";
        if (fixture.find("traps") != std::string::npos) {
            EXPECT_GE(total.traps_in_branches, 2) << "division checks are conditional traps";
        }
        // Unoptimised code is exempt from the tail call count but still has to pass the other
        // checks.
        if (fixture.find("O0") == std::string::npos) {
            EXPECT_GE(total.tail_calls, 2) << "optimised code jumps to its last callee";
        }
    }
}

#else

// Has the same name as the real test, so a build without the cross compiler reports it as skipped.
TEST(Compiled, EveryFunctionOfTheFixturesTranslates) {
    GTEST_SKIP() << "mips-linux-gnu-gcc not found";
}

#endif

// Functions made of random words from the shapes the translator treats specially (branches
// and jumps anywhere, likely branches, calls, tables, stack accesses, traps, coprocessor
// moves): each either translates into a well-built function or fails with a message.
TEST(Random, FunctionsTranslateOrFailCleanly) {
    using namespace vxa_test::mips;
    constexpr uint32_t F = 0x81000000;
    // The fixed seed gives the same rounds on each run of a build, so the round number in a
    // failure message is enough to find the case again.
    std::mt19937 rng(20261216);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // Returns register 0 in more than a quarter of the draws, which makes comparisons with zero
    // and discarded results frequent.
    auto reg = [&] { return pick(4) == 0 ? 0u : pick(32); };
    size_t translated = 0, failed = 0;
    for (int round = 0; round < 400; round++) {
        const uint32_t count = 1 + pick(40);
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < count; i++) {
            // A MIPS branch counts words from its delay slot at i + 1, so the target is word
            // pick(count + 8) - 3. That runs from three words before the function to a few words
            // past its end.
            const int32_t branch = static_cast<int32_t>(pick(count + 8)) - static_cast<int32_t>(i) - 4;
            switch (pick(16)) {
            case 0:
                words.push_back(beq(reg(), reg(), branch));
                break;
            case 1:
                words.push_back(beql(reg(), reg(), branch));
                break;
            case 2:
                words.push_back(bgezal(reg(), branch));
                break;
            case 3:
                // Half the jumps aim at f or up to four words past it, the other half at the first
                // eight words from g's start.
                words.push_back(j(pick(2) ? F + 4 * pick(count + 4) : F + 0x100 + 4 * pick(8)));
                break;
            case 4:
                words.push_back(jal(pick(2) ? F + 0x100 : F + 4 * pick(64)));
                break;
            case 5:
                words.push_back(pick(2) ? jr(ra) : jr(reg()));
                break;
            case 6:
                words.push_back(jalr(pick(4) ? ra : reg(), reg()));
                break;
            case 7:
                words.push_back(lui(reg(), 0x8100));
                break;
            case 8:
                words.push_back(addiu(reg(), reg(), static_cast<int32_t>(pick(0x200)) - 0x40));
                break;
            case 9:
                words.push_back(addu(reg(), reg(), reg()));
                break;
            case 10:
                // Offsets run from -8 to 55 and need not be multiples of four, so unaligned stack
                // accesses occur too.
                words.push_back(lw(reg(), static_cast<int32_t>(pick(64)) - 8, pick(2) ? sp : reg()));
                break;
            case 11:
                words.push_back(sw(reg(), static_cast<int32_t>(pick(64)) - 8, pick(2) ? sp : reg()));
                break;
            case 12:
                words.push_back(pick(2) ? teq(reg(), reg()) : tlti(reg(), static_cast<int32_t>(pick(100))));
                break;
            case 13:
                words.push_back(pick(2) ? mfc0(reg(), 12 + pick(2)) : cfc1(reg(), 30 + pick(2)));
                break;
            case 14:
                words.push_back(pick(2) ? nop() : syscall());
                break;
            default:
                // An arbitrary word, which need not be a valid instruction.
                words.push_back(static_cast<uint32_t>(rng()));
                break;
            }
        }
        vxa_test::ModBuilder m;
        m.add_section(F, 0x400);
        // With at most 40 words f ends by F + 0xA0, clear of g at F + 0x100 and of the table words
        // at F + 0x200.
        m.add_function(0, "f", F, words);
        m.add_function(0, "g", F + 0x100, {jr(ra), nop()});
        for (uint32_t k = 0; k < 16; k++) {
            // Entries point to words 0 to count + 1 of f, so some of them lie past its end.
            m.put_word(0, F + 0x200 + 4 * k, F + 4 * pick(count + 2));
        }
        const vxa_test::TranslateRun run = vxa_test::run_translation(m.context, 0);
        if (run.ok) {
            translated++;
            check_function(run.ops, "round " + std::to_string(round));
        } else {
            failed++;
            // A message on either stream will do; only a failure that says nothing on both is an
            // error.
            EXPECT_FALSE(run.err.empty() && run.out.empty()) << "round " << round << " failed silently";
            EXPECT_NE(run.ops.back(), "end_function");
        }
    }
    // Both outcomes must occur more than ten times; otherwise the generator of words has drifted
    // to one side and the test shows little.
    EXPECT_GT(translated, 10u);
    EXPECT_GT(failed, 10u);
}

} // namespace
