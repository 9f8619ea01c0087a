// The specializer's fold table: what each opcode resolves to for given constant operands, read
// from the resolutions the specialising thread keeps.
#include "Lumo/spirv_module.h"
#include "spirv_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Lumo::SpecConstant;
using Lumo::SpirvModule;
using Lumo::SpirvResolution;
using namespace Lumo::test;

constexpr uint32_t Constant = SpirvResolution::Constant;
constexpr uint32_t Variable = SpirvResolution::Variable;

struct Row {
    const char* result; // OpName of the folded instruction.
    uint32_t a;
    uint32_t b;
    uint32_t state;
    uint32_t value;
};

constexpr uint32_t MinInt = 0x80000000u;
constexpr uint32_t MinusOne = 0xFFFFFFFFu;

// A row per opcode group, with the cases that tell a right fold from a near miss.
const Row rows[] = {
    // Constants of the module itself: booleans as 1 and 0, 32-bit integers of either signedness.
    {"ctrue", 0, 0, Constant, 1},
    {"cfalse", 0, 0, Constant, 0},
    {"kint", 0, 0, Constant, 0xFFFFFFFDu},
    {"klong", 0, 0, Variable, 0},
    {"kfloat", 0, 0, Variable, 0},
    // Arithmetic wraps around in 32 bits.
    {"iadd", 0xFFFFFFFFu, 2, Constant, 1},
    {"twice", 0x80000001u, 0, Constant, 2},
    {"isub", 1, 2, Constant, 0xFFFFFFFFu},
    {"imul", 0x10000, 0x10001, Constant, 0x10000},
    {"udiv", 7, 2, Constant, 3},
    {"udiv", MinusOne, 2, Constant, 0x7FFFFFFFu},
    {"sdiv", uint32_t(-7), 2, Constant, uint32_t(-3)},
    {"sdiv", 7, uint32_t(-2), Constant, uint32_t(-3)},
    // Nothing to fold to: left variable, no trap.
    {"udiv", 7, 0, Variable, 0},
    {"sdiv", 7, 0, Variable, 0},
    {"sdiv", MinInt, MinusOne, Variable, 0},
    // Not in the table.
    {"umod", 7, 2, Variable, 0},
    // Logical operations on booleans (a != 0, b != 0).
    {"leq", 5, 9, Constant, 1},
    {"leq", 5, 0, Constant, 0},
    {"lne", 5, 0, Constant, 1},
    {"lne", 0, 0, Constant, 0},
    {"lor", 0, 3, Constant, 1},
    {"lor", 0, 0, Constant, 0},
    {"land", 4, 3, Constant, 1},
    {"land", 4, 0, Constant, 0},
    {"lnot", 0, 0, Constant, 1},
    {"lnot", 2, 0, Constant, 0},
    // OpSelect copies the chosen operand's resolution.
    {"select", 3, 9, Constant, 3},
    {"select", 0, 9, Constant, 9},
    // Comparisons, unsigned against signed.
    {"ieq", 4, 4, Constant, 1},
    {"ieq", 4, 5, Constant, 0},
    {"ine", 4, 5, Constant, 1},
    {"ugt", MinusOne, 1, Constant, 1},
    {"sgt", MinusOne, 1, Constant, 0},
    {"uge", 1, 1, Constant, 1},
    {"sge", MinInt, 0, Constant, 0},
    {"ult", 1, MinInt, Constant, 1},
    {"slt", 1, MinInt, Constant, 0},
    {"ule", 2, 1, Constant, 0},
    {"sle", MinusOne, 0, Constant, 1},
    // Shifts by b mod 32.
    {"srl", 0x80000000u, 31, Constant, 1},
    {"srl", 0x80000000u, 33, Constant, 0x40000000u},
    {"sra", 0x80000000u, 4, Constant, 0xF8000000u},
    {"sra", 0x40000000u, 36, Constant, 0x04000000u},
    {"sll", 1, 31, Constant, 0x80000000u},
    {"sll", 1, 32, Constant, 1},
    // Bitwise operations.
    {"bor", 0xF0, 0x0F, Constant, 0xFF},
    {"bxor", 0xFF, 0x0F, Constant, 0xF0},
    {"band", 0xFF, 0x0F, Constant, 0x0F},
    {"not", 0x0F0F0F0Fu, 0, Constant, 0xF0F0F0F0u},
    {"bitcast", 0x3F800000u, 0, Constant, 0x3F800000u},
    // A variable operand makes the result variable.
    {"addVariable", 1, 2, Variable, 0},
    // OpPhi: constant only with exactly one pair left. The branch on a != 0 leaves the pair
    // from the side it takes; the branch on the never-given v leaves both.
    {"onePair", 6, 9, Constant, 6},
    {"onePair", 0, 9, Constant, 9},
    {"twoPairs", 6, 9, Variable, 0},
};

TEST(FoldTable, EveryRow) {
    const Words words = loadFixture("fold");
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    for (const Row& row : rows) {
        const std::string what =
            std::string(row.result) + "(" + std::to_string(row.a) + ", " + std::to_string(row.b) + ")";
        const uint32_t id = idByName(words, row.result);
        ASSERT_NE(id, 0u) << row.result;
        const SpecConstant constants[] = {{0, {row.a}}, {1, {row.b}}};
        std::vector<uint8_t> output;
        bool ok = false;
        const std::string message =
            captureStderr([&] { ok = module.specialize(constants, 2, output, true); });
        ASSERT_TRUE(ok) << what << ": " << message;
        const SpirvResolution resolution = SpirvModule::threadState().resolutions[id];
        EXPECT_EQ(resolution.state, row.state) << what;
        if (row.state == Constant) {
            EXPECT_EQ(resolution.value, row.value) << what;
        }
    }
}

// Without the optimisation nothing is evaluated.
TEST(FoldTable, NothingIsEvaluatedWithoutOptimization) {
    const Words words = loadFixture("fold");
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    const SpecConstant constants[] = {{0, {1}}, {1, {2}}};
    std::vector<uint8_t> output;
    ASSERT_TRUE(module.specialize(constants, 2, output, false));
    for (const SpirvResolution& resolution : SpirvModule::threadState().resolutions) {
        EXPECT_EQ(resolution.state, SpirvResolution::Unresolved);
    }
}

} // namespace
