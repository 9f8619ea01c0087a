// Every function the cross compiler writes for our fixture, at each optimisation level and
// with both kinds of division checks, translates, and its operations form a well-built
// function: labels placed once and every jump's label placed, branches not nested, switches
// complete.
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

// Translates the compiled fixtures and judges the operations by their structure, since compiler
// output has no fixed expected sequence. Fixture names come from a comma-separated macro; each
// names an object file that is built into a module, and each function with words is run through
// the driver. check_function then walks the operations in order, tracking labels and the open
// branch, and returns counts. These are summed per fixture, because a switch, a trap or a tail
// call is expected somewhere in a fixture, not in each function.
std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    std::stringstream list(VXA_TRANSLATE_FIXTURES);
    for (std::string name; std::getline(list, name, ',');) {
        names.push_back(name);
    }
    return names;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Takes what follows the last space: "switch_case 0 L_81000018" gives "L_81000018". Text without a
// space comes back whole, because npos + 1 wraps to 0.
std::string argument(const std::string& op) {
    return op.substr(op.rfind(' ') + 1);
}

// Checks the shape of one function's operations; returns what it found.
struct Shape {
    int switches = 0;
    // Counts break_trap lines inside a branch; a trap outside one is not counted.
    int traps_in_branches = 0;
    int tail_calls = 0;
};

// The list must not be empty, as its first and last elements are read at once. Most checks are
// non-fatal, so one call can report several faults in a function.
Shape check_function(const std::vector<std::string>& ops, const std::string& name) {
    SCOPED_TRACE(name);
    Shape shape;
    EXPECT_TRUE(starts_with(ops.front(), "begin_function"));
    EXPECT_EQ(ops.back(), "end_function");
    std::set<std::string> placed, jumped;
    bool in_branch = false;
    for (size_t i = 0; i < ops.size(); i++) {
        const std::string& op = ops[i];
        if (starts_with(op, "place_label ")) {
            EXPECT_TRUE(placed.insert(argument(op)).second) << "placed twice: " << op;
        } else if (starts_with(op, "jump_to_label ") || starts_with(op, "switch_case ")) {
            // Jumps may go forward to a label not yet placed, so targets are collected here and
            // compared with the placed ones after the loop.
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
            // k looks ahead over the cases while i stays, so the outer loop still visits them and
            // collects their labels. Case numbers must run 0, 1, 2 without a gap.
            size_t k = i + 1;
            for (int c = 0; k < ops.size() && starts_with(ops[k], "switch_case "); k++, c++) {
                EXPECT_TRUE(starts_with(ops[k], ("switch_case " + std::to_string(c) + " L_").c_str()));
            }
            EXPECT_GT(k, i + 1) << "switch without cases";
            // Both ops[k] and ops[k + 1] are read below, so a list that ends too early is reported
            // and left here.
            if (k + 1 >= ops.size()) {
                ADD_FAILURE() << "switch runs to the end";
                break;
            }
            EXPECT_TRUE(starts_with(ops[k], "switch_error "));
            EXPECT_EQ(ops[k + 1], "close_switch");
        } else if (starts_with(op, "function_return") && i > 0 &&
                   (starts_with(ops[i - 1], "call_local") || starts_with(ops[i - 1], "call_reference"))) {
            // A return directly behind a direct call marks a tail call. An ordinary call is
            // followed by a jump to its after_ label instead. Tail calls through a register are
            // not counted.
            shape.tail_calls++;
        }
    }
    EXPECT_FALSE(in_branch);
    for (const std::string& label : jumped) {
        EXPECT_TRUE(placed.contains(label)) << "never placed: " << label;
    }
    return shape;
}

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
            const TranslateRun run = run_translation(context, i, {.comments = true});
            ASSERT_TRUE(run.ok) << context.functions[i].name << ": " << run.err << run.out;
            EXPECT_EQ(run.err, "") << context.functions[i].name;
            // Every word got at least its own comment.
            size_t comments = 0;
            for (const auto& op : run.ops) {
                comments += starts_with(op, "comment ") ? 1 : 0;
            }
            // This is a lower bound because a delay slot can be translated twice and then has two
            // comments.
            EXPECT_GE(comments, context.functions[i].words.size());
            const Shape shape = check_function(run.ops, context.functions[i].name);
            total.switches += shape.switches;
            total.traps_in_branches += shape.traps_in_branches;
            total.tail_calls += shape.tail_calls;
            for (const auto& list : run.statics) {
                EXPECT_TRUE(list.empty()) << context.functions[i].name;
            }
            translated++;
        }
        // Guards against a fixture that passes because almost nothing in it was translated.
        EXPECT_GE(translated, 20u);
        EXPECT_GE(total.switches, 1) << "the fixture's dense switch is a jump table";
        if (fixture.find("traps") != std::string::npos) {
            EXPECT_GE(total.traps_in_branches, 2) << "division checks are conditional traps";
        }
        // Unoptimised fixtures, those with O0 in their name, are exempt from this count.
        if (fixture.find("O0") == std::string::npos) {
            EXPECT_GE(total.tail_calls, 2) << "optimised code jumps to its last callee";
        }
    }
}

#else

// Keeps the same test name when no fixtures were built, so the run reports a skip instead of
// lacking the test.
TEST(Compiled, EveryFunctionOfTheFixturesTranslates) {
    GTEST_SKIP() << "mips-linux-gnu-gcc not found";
}

#endif

} // namespace
