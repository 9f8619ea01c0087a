// The SPIR-V specializer: constant patching, branch and switch folding with the removal of what
// only the untaken side reached, compaction, and its use from several threads at once.
#include "Lumo/spirv_module.h"
#include "spirv_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Lumo::SpecConstant;
using Lumo::SpirvModule;
using namespace Lumo::test;

constexpr uint32_t OpName = 5, OpMemberName = 6, OpSource = 3, OpExtension = 10, OpCapability = 17,
                   OpEntryPoint = 15, OpConstant = 43, OpSpecConstant = 50, OpDecorate = 71,
                   OpMemberDecorate = 72, OpPhi = 245, OpSelectionMerge = 247, OpBranch = 249,
                   OpBranchConditional = 250, OpSwitch = 251;

// A parsed fixture with its words (which the module points into).
struct Fixture {
    explicit Fixture(const std::string& name) : words(loadFixture(name)) {
        EXPECT_TRUE(module.parse(words.data(), words.size() * 4)) << name;
    }
    uint32_t id(const std::string& name) const {
        const uint32_t value = idByName(words, name);
        EXPECT_NE(value, 0u) << name;
        return value;
    }
    Words words;
    SpirvModule module;
};

struct Result {
    bool ok = false;
    Words words;
    std::string message;
};

Result specialize(const SpirvModule& module, const std::vector<SpecConstant>& constants,
                  bool optimize = true) {
    Result result;
    std::vector<uint8_t> output;
    result.message = captureStderr(
        [&] { result.ok = module.specialize(constants.data(), constants.size(), output, optimize); });
    result.words = toWords(output);
    return result;
}

bool defined(const Words& words, uint32_t id) {
    return definitionOf(words, id) != nullptr;
}

bool decorated(const Words& words, uint32_t id) {
    for (const InstructionView& instruction : instructionsOf(words)) {
        if ((instruction.opcode == OpDecorate || instruction.opcode == OpMemberDecorate) &&
            instruction.words[1] == id) {
            return true;
        }
    }
    return false;
}

void expectValid(const Words& words, const std::string& what) {
    std::string log;
    EXPECT_TRUE(validate(words, &log)) << what << ":\n" << log;
}

TEST(Patching, NoConstantsAndNoOptimizationGiveTheInput) {
    for (const char* name :
         {"branch", "fold", "switch", "helper_call", "loop_variable", "spec_constants", "frag"}) {
        Fixture fixture(name);
        const Result result = specialize(fixture.module, {}, false);
        ASSERT_TRUE(result.ok) << name << result.message;
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(result.words, fixture.words) << name;
    }
}

TEST(Patching, SpecConstantsBecomeConstantsAndLoseTheirSpecId) {
    Fixture fixture("spec_constants");
    const uint32_t s7 = fixture.id("s7");
    const uint32_t s2 = fixture.id("s2");
    // SpecIds 5 and 100 are not declared and are ignored.
    const Result result = specialize(
        fixture.module, {{5, {1}}, {7, {0xABCD}}, {100, {3}}, {2, {0x11111111u, 0x22222222u}}}, false);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "");

    const uint32_t* constant7 = definitionOf(result.words, s7);
    ASSERT_NE(constant7, nullptr);
    EXPECT_EQ(constant7[0], op(OpConstant, 4));
    EXPECT_EQ(constant7[3], 0xABCDu);
    const uint32_t* constant2 = definitionOf(result.words, s2);
    ASSERT_NE(constant2, nullptr);
    EXPECT_EQ(constant2[0], op(OpConstant, 5));
    EXPECT_EQ(constant2[3], 0x11111111u);
    EXPECT_EQ(constant2[4], 0x22222222u);
    EXPECT_FALSE(decorated(result.words, s7));
    EXPECT_FALSE(decorated(result.words, s2));
    EXPECT_TRUE(decorated(result.words, fixture.id("plain")));
    // The header, bound included, is copied unchanged.
    EXPECT_TRUE(std::equal(result.words.begin(), result.words.begin() + 5, fixture.words.begin()));
    // Nothing else changed: two decorations fewer.
    EXPECT_EQ(result.words.size(), fixture.words.size() - 8);
}

TEST(Patching, BadConstantsFailWithTheirMessage) {
    Fixture fixture("spec_constants");
    struct Case {
        const char* name;
        std::vector<SpecConstant> constants;
        std::string message;
    };
    const Case cases[] = {
        {"32-bit constant with two values",
         {{7, {1, 2}}},
         "Optimization error. Value count for specialization constant 7 differs from the expected size.\n"},
        {"32-bit constant with no value",
         {{7, {}}},
         "Optimization error. Value count for specialization constant 7 differs from the expected size.\n"},
        {"64-bit constant with one value",
         {{2, {1}}},
         "Optimization error. Value count for specialization constant 2 differs from the expected size.\n"},
        {"SpecId on a plain constant", {{3, {1}}}, "Optimization error. Can't patch opCode 43.\n"},
    };
    for (const Case& c : cases) {
        const Result result = specialize(fixture.module, c.constants);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }

    // An OpSpecConstant of three words has no value to replace.
    const Words words = moduleOf(4, {op(17, 2), 1,                  // OpCapability Shader
                                     op(21, 4), 1, 32, 0,           // %1 = OpTypeInt 32 0
                                     op(OpDecorate, 4), 2, 1, 0,    // OpDecorate %2 SpecId 0
                                     op(OpSpecConstant, 3), 1, 2}); // %2 = OpSpecConstant %1
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    const Result shortConstant = specialize(module, {{0, {}}});
    EXPECT_FALSE(shortConstant.ok);
    EXPECT_EQ(shortConstant.message,
              "Optimization error. Specialization constant has less words than expected.\n");
}

TEST(Patching, ConstantsBeforeTheFirstFailureStayPatched) {
    Fixture fixture("spec_constants");
    const Result result = specialize(fixture.module, {{7, {42}}, {2, {1}}, {3, {1}}});
    EXPECT_FALSE(result.ok);
    // Only the first failure is reported.
    EXPECT_EQ(
        result.message,
        "Optimization error. Value count for specialization constant 2 differs from the expected size.\n");
    // The output is the uncompacted working copy: the constant sits where it was.
    const uint32_t index = fixture.module.results[fixture.id("s7")];
    const uint32_t first = fixture.module.instructions[index].wordIndex;
    ASSERT_EQ(result.words.size(), fixture.words.size());
    EXPECT_EQ(result.words[first], op(OpConstant, 4));
    EXPECT_EQ(result.words[first + 3], 42u);
    // Its SpecId decoration is removed: every one of its words overwritten.
    const auto& specialization = fixture.module.specializations[7];
    const uint32_t decoration = fixture.module.instructions[specialization.decorationInstruction].wordIndex;
    for (uint32_t word = 0; word < 4; ++word) {
        EXPECT_EQ(result.words[decoration + word], 0xFFFFFFFFu) << word;
    }
}

TEST(Patching, AModuleThatFailedToParseIsRefused) {
    Words words = loadFixture("line");
    SpirvModule module;
    captureStderr([&] { module.parse(words.data(), words.size() * 4); });
    ASSERT_FALSE(module.parsed());
    const Result result = specialize(module, {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Optimization error. The module was not parsed successfully.\n");
    EXPECT_TRUE(result.words.empty());
}

// A branch on bit 3 of the flags: the untaken side, everything only it reaches and the
// OpSelectionMerge in front of the branch go; the merge block stays and its OpPhi keeps the
// pair of the surviving side.
TEST(BranchFolding, TakenSideStaysUntakenSideGoes) {
    Fixture fixture("branch");
    const auto& words = fixture.words;
    struct Case {
        uint32_t flags;
        std::vector<const char*> kept;
        std::vector<const char*> removed;
        const char* survivingParent;
    };
    const Case cases[] = {
        {8,
         {"then", "thenValue", "inner", "innerMerge", "innerPhi", "merge", "phi", "small", "limit", "params"},
         {"else", "elseTail", "elsePointer", "elseValue", "bit", "cond"},
         "innerMerge"},
        {0xFFFFFFF7u,
         {"else", "elseTail", "elsePointer", "elseValue", "merge", "phi", "limit", "params"},
         {"then", "thenValue", "inner", "innerMerge", "innerPhi", "small", "bit", "cond"},
         "elseTail"},
    };
    for (const Case& c : cases) {
        const std::string what = "flags " + std::to_string(c.flags);
        const Result result = specialize(fixture.module, {{4, {c.flags}}});
        ASSERT_TRUE(result.ok) << result.message;
        expectValid(result.words, what);
        for (const char* name : c.kept) {
            EXPECT_TRUE(defined(result.words, fixture.id(name))) << what << ": " << name;
        }
        for (const char* name : c.removed) {
            EXPECT_FALSE(defined(result.words, fixture.id(name))) << what << ": " << name;
        }
        // The flags constant stays (its decoration counted as a use).
        EXPECT_TRUE(defined(result.words, fixture.id("flags")));

        // The entry block now ends in an OpBranch to the taken side, and the only
        // OpSelectionMerge left is the inner one (when the taken side has it).
        const uint32_t taken = fixture.id(c.flags & 8 ? "then" : "else");
        bool branchToTaken = false;
        for (const InstructionView& instruction : instructionsOf(result.words)) {
            branchToTaken |= instruction.opcode == OpBranch && instruction.words[1] == taken;
            EXPECT_FALSE(instruction.opcode == OpSelectionMerge &&
                         instruction.words[1] == fixture.id("merge"))
                << what;
        }
        EXPECT_TRUE(branchToTaken) << what;

        const uint32_t* phi = definitionOf(result.words, fixture.id("phi"));
        ASSERT_NE(phi, nullptr);
        EXPECT_EQ(phi[0], op(OpPhi, 5)) << what;
        EXPECT_EQ(phi[4], fixture.id(c.survivingParent)) << what;

        // The merge label lost the edges of the OpSelectionMerge and of the untaken side.
        const auto& state = SpirvModule::threadState();
        EXPECT_EQ(state.remainingPredecessors[fixture.module.results[fixture.id("merge")]], 1u) << what;
    }
    (void)words;
}

TEST(BranchFolding, DecorationsOfRemovedResultsGo) {
    Fixture fixture("branch");
    const uint32_t elseValue = fixture.id("elseValue");
    EXPECT_TRUE(decorated(specialize(fixture.module, {{4, {0}}}).words, elseValue));
    EXPECT_FALSE(decorated(specialize(fixture.module, {{4, {8}}}).words, elseValue));
}

TEST(BranchFolding, NestedFoldRemovesTheComparisonItUsed) {
    // limit 5 < 8: the inner branch folds to its true side; the comparison goes, the constant stays.
    Fixture fixture("branch");
    const Result result = specialize(fixture.module, {{0, {5}}});
    ASSERT_TRUE(result.ok) << result.message;
    expectValid(result.words, "limit 5");
    EXPECT_FALSE(defined(result.words, fixture.id("small")));
    EXPECT_TRUE(defined(result.words, fixture.id("limit")));
    EXPECT_TRUE(defined(result.words, fixture.id("inner")));
    // The outer branch is untouched: its flags are not given.
    EXPECT_TRUE(defined(result.words, fixture.id("else")));
    const uint32_t* innerPhi = definitionOf(result.words, fixture.id("innerPhi"));
    ASSERT_NE(innerPhi, nullptr);
    EXPECT_EQ(innerPhi[0], op(OpPhi, 5));
    EXPECT_EQ(innerPhi[4], fixture.id("inner"));
}

TEST(BranchFolding, UnknownConstantsFoldNothing) {
    Fixture fixture("branch");
    const Result result = specialize(fixture.module, {{1, {8}}});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(countOpcode(result.words, OpBranchConditional), 2u);
    EXPECT_EQ(countOpcode(result.words, OpSelectionMerge), 2u);
}

// The first integer constant (k7) is used only in the gated block, which the gate on SpecId 0
// removes before the switch on SpecId 1 folds: the folded switch still names a defined k7.
TEST(SwitchFolding, SelectorIsTheFirstIntegerConstant) {
    Fixture fixture("switch");
    const uint32_t k7 = fixture.id("k7");
    struct Case {
        uint32_t mode;
        const char* target;
        std::vector<const char*> removed;
        const char* value;
    };
    const Case cases[] = {
        {1, "case1", {"case2", "default"}, "f1"},
        {2, "case2", {"case1", "default"}, "f2"},
        {5, "default", {"case1", "case2"}, "f0"}, // No literal matches: only the default is left.
    };
    for (uint32_t gate : {0u, 1u}) {
        for (const Case& c : cases) {
            const std::string what = "gate " + std::to_string(gate) + " mode " + std::to_string(c.mode);
            const Result result = specialize(fixture.module, {{0, {gate}}, {1, {c.mode}}});
            ASSERT_TRUE(result.ok) << what << result.message;
            expectValid(result.words, what);
            EXPECT_EQ(defined(result.words, fixture.id("gated")), gate != 0) << what;
            EXPECT_EQ(defined(result.words, fixture.id("use")), gate != 0) << what;
            ASSERT_TRUE(defined(result.words, k7)) << what;

            const auto all = instructionsOf(result.words);
            const InstructionView* found = nullptr;
            for (const InstructionView& instruction : all) {
                if (instruction.opcode == OpSwitch) {
                    found = &instruction;
                    EXPECT_EQ(instruction.wordCount, 3u) << what;
                    EXPECT_EQ(instruction.words[1], k7) << what;
                    EXPECT_EQ(instruction.words[2], fixture.id(c.target)) << what;
                    break;
                }
            }
            ASSERT_NE(found, nullptr) << what;
            // The OpSelectionMerge in front of the switch stays.
            EXPECT_EQ(all[found->index - 1].opcode, OpSelectionMerge) << what;
            EXPECT_EQ(all[found->index - 1].words[1], fixture.id("switchMerge")) << what;
            for (const char* name : c.removed) {
                EXPECT_FALSE(defined(result.words, fixture.id(name))) << what << ": " << name;
            }
            const uint32_t* phi = definitionOf(result.words, fixture.id("result"));
            ASSERT_NE(phi, nullptr);
            EXPECT_EQ(phi[0], op(OpPhi, 5)) << what;
            EXPECT_EQ(phi[3], fixture.id(c.value)) << what;
            EXPECT_EQ(phi[4], fixture.id(c.target)) << what;
        }
    }
}

// Removing a block that has no terminator stops at the next label: the blocks after it, removed
// already or still reached, are not part of it (found by fuzzing: the removal ran on into the
// chosen case and the folded switch named a removed label).
TEST(SwitchFolding, ABlockWithoutTerminatorEndsAtTheNextLabel) {
    Fixture fixture("block_without_terminator");
    struct Case {
        uint32_t mode;
        const char* target;
        std::vector<const char*> removed;
        bool valid; // Only a module keeping "noEnd" is no valid one.
    };
    const Case cases[] = {
        {0, "chosen", {"noEnd", "second"}, true},
        {1, "second", {"noEnd", "chosen"}, true},
        {2, "noEnd", {"second", "chosen"}, false},
        {5, "merge", {"noEnd", "second", "chosen"}, true},
    };
    for (const Case& c : cases) {
        const std::string what = "mode " + std::to_string(c.mode);
        const Result result = specialize(fixture.module, {{0, {c.mode}}});
        ASSERT_TRUE(result.ok) << what << result.message;
        SpirvModule again;
        const std::string readMessage =
            captureStderr([&] { EXPECT_TRUE(again.parse(result.words.data(), result.words.size() * 4)); });
        EXPECT_EQ(readMessage, "") << what;
        EXPECT_TRUE(defined(result.words, fixture.id(c.target))) << what;
        EXPECT_TRUE(defined(result.words, fixture.id("merge"))) << what;
        for (const char* name : c.removed) {
            EXPECT_FALSE(defined(result.words, fixture.id(name))) << what << ": " << name;
        }
        if (c.valid) {
            expectValid(result.words, what);
        }
    }
}

// A helper called from one side of a branch, whose parameter is used on one side of its own
// branch: every combination must leave a valid module, function and parameters intact.
TEST(DeadValues, FunctionsAndParametersStayWhole) {
    Fixture fixture("helper_call");
    for (uint32_t call : {0u, 1u}) {
        for (uint32_t twice : {0u, 1u}) {
            const std::string what = "call " + std::to_string(call) + " double " + std::to_string(twice);
            const Result result = specialize(fixture.module, {{0, {call}}, {1, {twice}}});
            ASSERT_TRUE(result.ok) << what << result.message;
            expectValid(result.words, what);
            EXPECT_TRUE(defined(result.words, fixture.id("helper"))) << what;
            EXPECT_TRUE(defined(result.words, fixture.id("parameter"))) << what;
            EXPECT_EQ(defined(result.words, fixture.id("callBlock")), call != 0) << what;
        }
    }
}

// Modules whose values do not dominate their uses, which the reader accepts: the side a constant
// removes takes values the other side still names. An OpPhi loses such a pair (and a block's
// label named as a value stays while its block does); any other use makes the specializer refuse
// the module. Whatever it writes, its own reader accepts.
TEST(NonDominatingValues, WrittenModulesReadBack) {
    struct Case {
        const char* fixture;
        uint32_t flag;
        bool ok;
        std::vector<const char*> removed;
        std::vector<const char*> emptiedPhis; // OpPhi instructions left without a pair.
    };
    const Case cases[] = {
        {"phi_value_removed", 0, true, {"then", "thenValue"}, {"phi", "labelPhi"}},
        {"phi_value_removed", 1, true, {"else"}, {}},
        {"use_after_removed_block", 0, false, {}, {}},
        {"use_after_removed_block", 1, true, {"else", "elseValue"}, {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.fixture) + " flag " + std::to_string(c.flag);
        Fixture fixture(c.fixture);
        const Result result = specialize(fixture.module, {{0, {c.flag}}});
        ASSERT_EQ(result.ok, c.ok) << what << ": " << result.message;
        if (!c.ok) {
            EXPECT_EQ(result.message, "Optimization error. Result " +
                                          std::to_string(fixture.id("thenValue")) +
                                          " is still used after the block defining it was removed.\n")
                << what;
            continue;
        }
        EXPECT_EQ(result.message, "") << what;
        SpirvModule again;
        const std::string readMessage =
            captureStderr([&] { EXPECT_TRUE(again.parse(result.words.data(), result.words.size() * 4)); });
        EXPECT_EQ(readMessage, "") << what;
        for (const char* name : c.removed) {
            EXPECT_FALSE(defined(result.words, fixture.id(name))) << what << ": " << name;
        }
        for (const char* name : c.emptiedPhis) {
            const uint32_t* phi = definitionOf(result.words, fixture.id(name));
            ASSERT_NE(phi, nullptr) << what << ": " << name;
            EXPECT_EQ(phi[0], op(OpPhi, 3)) << what << ": " << name;
        }
    }
    // With the then side kept, the module is a valid one.
    Fixture fixture("use_after_removed_block");
    expectValid(specialize(fixture.module, {{0, {1}}}).words, "use_after_removed_block flag 1");
}

TEST(Compaction, DebugInstructionsGoOnlyWhenOptimizing) {
    Fixture fixture("branch");
    const Result optimized = specialize(fixture.module, {{4, {8}}});
    ASSERT_TRUE(optimized.ok) << optimized.message;
    EXPECT_EQ(countOpcode(optimized.words, OpSource), 0u);
    EXPECT_EQ(countOpcode(optimized.words, OpName), 0u);
    EXPECT_EQ(countOpcode(optimized.words, OpMemberName), 0u);
    for (uint32_t opcode : {OpExtension, OpCapability, OpEntryPoint}) {
        EXPECT_EQ(countOpcode(optimized.words, opcode), countOpcode(fixture.words, opcode)) << opcode;
    }
    // Decorations of kept objects stay: the block, its member offset, its binding, the output.
    EXPECT_TRUE(decorated(optimized.words, fixture.id("Params")));
    EXPECT_TRUE(decorated(optimized.words, fixture.id("params")));
    EXPECT_TRUE(decorated(optimized.words, fixture.id("out")));
    EXPECT_EQ(countOpcode(optimized.words, OpMemberDecorate), 1u);
    EXPECT_TRUE(std::equal(optimized.words.begin(), optimized.words.begin() + 5, fixture.words.begin()));

    const Result plain = specialize(fixture.module, {{4, {8}}}, false);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(countOpcode(plain.words, OpName), countOpcode(fixture.words, OpName));
    EXPECT_EQ(countOpcode(plain.words, OpBranchConditional), 2u);
}

TEST(RealShader, SpecialisationsValidateAndShrink) {
    Fixture fixture("frag");
    const std::vector<std::vector<SpecConstant>> descriptions = {
        {{4, {8}}},
        {{4, {0}}},
        {{0, {1}}, {1, {3}}, {2, {0x21}}, {3, {0x43}}, {4, {0xB}}},
        {{0, {2}}, {1, {0}}, {2, {0xFF}}, {3, {0x55}}, {4, {0x3}}},
        {{0, {0}}, {1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}},
    };
    for (size_t i = 0; i < descriptions.size(); ++i) {
        const Result result = specialize(fixture.module, descriptions[i]);
        ASSERT_TRUE(result.ok) << i << result.message;
        expectValid(result.words, "description " + std::to_string(i));
        EXPECT_LT(instructionsOf(result.words).size(), fixture.module.instructions.size()) << i;
        // A fully specified description leaves no switch on the constants.
        if (descriptions[i].size() == 5) {
            EXPECT_EQ(countOpcode(result.words, OpSpecConstant), 0u);
            for (const InstructionView& instruction : instructionsOf(result.words)) {
                EXPECT_FALSE(instruction.opcode == OpSwitch && instruction.wordCount != 3) << i;
            }
        }
    }
}

TEST(State, AWarmThreadReusesItsVectors) {
    Fixture fixture("frag");
    std::vector<uint8_t> output;
    const SpecConstant first[] = {{4, {8}}, {2, {0x21}}};
    ASSERT_TRUE(fixture.module.specialize(first, 2, output, true));
    const auto& state = SpirvModule::threadState();
    const auto* resolutions = state.resolutions.data();
    const auto* uses = state.remainingUses.data();
    const auto* predecessors = state.remainingPredecessors.data();
    const auto* outputData = output.data();
    EXPECT_EQ(state.resolutions.size(), fixture.words[3]);
    EXPECT_TRUE(state.deadValues.empty());
    EXPECT_TRUE(state.deadLabels.empty());
    const size_t deadValuesCapacity = state.deadValues.capacity();

    const SpecConstant second[] = {{4, {1}}, {2, {0x10}}, {0, {1}}};
    ASSERT_TRUE(fixture.module.specialize(second, 3, output, true));
    EXPECT_EQ(state.resolutions.data(), resolutions);
    EXPECT_EQ(state.remainingUses.data(), uses);
    EXPECT_EQ(state.remainingPredecessors.data(), predecessors);
    EXPECT_GE(state.deadValues.capacity(), deadValuesCapacity);
    EXPECT_EQ(output.data(), outputData);
}

// Four threads specialise one parsed module at once, each with its own descriptions; every
// output must equal the one-thread result.
TEST(Concurrency, SharedModuleGivesTheSameResultsOnEveryThread) {
    Fixture fixture("frag");
    std::vector<std::vector<SpecConstant>> descriptions;
    for (uint32_t i = 0; i < 64; ++i) {
        descriptions.push_back({{0, {i & 3}}, {1, {i % 5}}, {2, {i * 0x13}}, {3, {i * 0x29}}, {4, {i * 7}}});
    }
    std::vector<std::vector<uint8_t>> expected(descriptions.size());
    for (size_t i = 0; i < descriptions.size(); ++i) {
        ASSERT_TRUE(
            fixture.module.specialize(descriptions[i].data(), descriptions[i].size(), expected[i], true));
    }

    constexpr int threadCount = 4;
    std::vector<std::vector<std::vector<uint8_t>>> outputs(
        threadCount, std::vector<std::vector<uint8_t>>(descriptions.size()));
    std::vector<int> failures(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                for (size_t k = 0; k < descriptions.size(); ++k) {
                    // Each thread walks the descriptions from its own starting point.
                    const size_t i = (k + size_t(t) * 16) % descriptions.size();
                    std::vector<uint8_t> output;
                    if (!fixture.module.specialize(descriptions[i].data(), descriptions[i].size(), output,
                                                   true)) {
                        ++failures[t];
                    }
                    outputs[t][i] = std::move(output);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(failures[t], 0);
        for (size_t i = 0; i < descriptions.size(); ++i) {
            EXPECT_EQ(outputs[t][i], expected[i]) << "thread " << t << " description " << i;
        }
    }
}

} // namespace
