// The SPIR-V reader: header checks, the tables it builds, the supported opcodes, its errors, and
// the dependency graph with its sort.
#include "Lumo/spirv_module.h"
#include "spirv_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

using Lumo::SpirvModule;
using namespace Lumo::test;

// Marks the absence of an index in the reader's tables: an id without a defining instruction, an
// undeclared SpecId, or the end of an edge list.
constexpr uint32_t None = SpirvModule::None;

// Parses `words` (or their first `bytes` bytes) and returns what the reader wrote to stderr.
std::string parseMessage(SpirvModule& module, const Words& words, size_t bytes, bool& ok) {
    // The byte count is passed apart from the vector so that a case can present a truncated
    // module. The module keeps the pointer it is given instead of a copy, so `words` has to
    // outlive any later use of `module`.
    return captureStderr([&] { ok = module.parse(words.data(), bytes); });
}

// Parses the whole vector into a throwaway module. Besides returning the message, it checks that
// the result is the expected one and that parsed() agrees with what parse() returned, so callers
// only need to compare text.
std::string parseMessage(const Words& words, bool expectOk = false) {
    SpirvModule module;
    bool ok = false;
    std::string message = parseMessage(module, words, words.size() * 4, ok);
    EXPECT_EQ(ok, expectOk) << message;
    EXPECT_EQ(module.parsed(), ok);
    return message;
}

// Index of the first instruction with `opcode` whose word `word` is `value`.
const InstructionView* find(const std::vector<InstructionView>& instructions, uint32_t opcode,
                            uint32_t word = 0, uint32_t value = 0) {
    // Word 0 holds the opcode and word count, so passing 0 for `word` means that the opcode alone
    // decides. The wordCount test comes before the read to keep short instructions from being read
    // past their end. The result points into `instructions`, so it is valid only as long as that
    // vector is, and it is null when nothing matches.
    for (const InstructionView& instruction : instructions) {
        if (instruction.opcode == opcode &&
            (word == 0 || (word < instruction.wordCount && instruction.words[word] == value))) {
            return &instruction;
        }
    }
    return nullptr;
}

TEST(Header, ChecksSizeMagicAndVersion) {
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t magic;
        uint32_t version;
        bool ok;
        const char* message;
    };
    // The sizes sit on both sides of the five-word header: 20 bytes pass and 19 do not. The
    // versions do the same around 0x10600. A byte-swapped magic number is refused, so the reader
    // does not convert modules of the other byte order.
    const Case cases[] = {
        {"19 bytes", 19, 0x07230203u, 0x10300, false, "Not enough words in SPIR-V.\n"},
        {"no bytes", 0, 0x07230203u, 0x10300, false, "Not enough words in SPIR-V.\n"},
        {"20 bytes", 20, 0x07230203u, 0x10300, true, ""},
        {"other byte order", 20, 0x03022307u, 0x10300, false, "Invalid SPIR-V Magic Number on header.\n"},
        {"version 1.6", 20, 0x07230203u, 0x10600, true, ""},
        {"version past 1.6", 20, 0x07230203u, 0x10601, false,
         "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
    };
    for (const Case& c : cases) {
        // With no instructions the module is just its header, which makes the 20-byte cases
        // complete modules. Each case builds its own copy, so the edits below do not carry over to
        // the next one.
        Words words = moduleOf(1, {}, c.version);
        words[0] = c.magic;
        words[2] = 0xDEADBEEF; // Generator and schema are not checked.
        words[4] = 0x12345678;
        SpirvModule module;
        bool ok = false;
        EXPECT_EQ(parseMessage(module, words, c.bytes, ok), c.message) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(Header, EmptyModuleParsesToEmptyTables) {
    const Words words = moduleOf(4, {});
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    EXPECT_EQ(module.words, words.data());
    EXPECT_EQ(module.wordCount, 5u);
    EXPECT_TRUE(module.instructions.empty());
    EXPECT_TRUE(module.order.empty());
    EXPECT_TRUE(module.edges.empty());
    // The table is sized by the id bound, not by the ids in use: a bound of 4 gives entries for
    // ids 0 to 3, all None here because nothing defines them.
    EXPECT_EQ(module.results, std::vector<uint32_t>(4, None));
    EXPECT_EQ(module.switchConstantId, -1);
}

TEST(Tables, ResultsSpecializationsDecorationsAndPhis) {
    const Words words = loadFixture("branch");
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    const auto instructions = instructionsOf(words);
    ASSERT_EQ(module.instructions.size(), instructions.size());
    // The tables refer to instructions by their position in this array, so it has to match the
    // independent walk of the test support one for one before the other indices can be compared.
    for (size_t i = 0; i < instructions.size(); ++i) {
        EXPECT_EQ(module.instructions[i].wordIndex, instructions[i].wordIndex);
    }

    // One entry per id below the bound: the defining instruction, or none.
    ASSERT_EQ(module.results.size(), words[3]);
    EXPECT_EQ(module.results[0], None);
    // Id 0 is never a valid SPIR-V id but keeps its slot, so an id can index the table directly.
    for (uint32_t id = 1; id < words[3]; ++id) {
        EXPECT_EQ(module.results[id], instructionIndexOf(words, id)) << "id " << id;
    }

    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    for (const InstructionView& instruction : instructions) {
        // 71 is OpDecorate, 72 is OpMemberDecorate and 245 is OpPhi. The lists hold instruction
        // indices in file order, and the comparison below is sensitive to that order.
        if (instruction.opcode == 71 || instruction.opcode == 72) {
            decorations.push_back(instruction.index);
        } else if (instruction.opcode == 245) {
            phis.push_back(instruction.index);
        }
    }
    EXPECT_EQ(module.decorations, decorations);
    EXPECT_EQ(module.phis, phis);

    // SpecIds 0, 2 and 4 are declared; 1 and 3 are not.
    ASSERT_EQ(module.specializations.size(), 5u);
    for (uint32_t specId : {1u, 3u}) {
        EXPECT_EQ(module.specializations[specId].constantInstruction, None);
        EXPECT_EQ(module.specializations[specId].decorationInstruction, None);
    }
    const uint32_t flags = idByName(words, "flags");
    EXPECT_EQ(module.specializations[4].constantInstruction, instructionIndexOf(words, flags));
    // Word 1 of an OpDecorate is its target id, so this finds the first decoration placed on
    // %flags. The table has to hold both halves of a specialization: the constant and the
    // decoration that gives it its SpecId.
    const InstructionView* decoration = find(instructions, 71, 1, flags);
    ASSERT_NE(decoration, nullptr);
    EXPECT_EQ(module.specializations[4].decorationInstruction, decoration->index);
}

TEST(Tables, SpecializationsReachTheHighestSpecId) {
    const Words words = loadFixture("spec_constants");
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    // The table is indexed by SpecId and its size is the highest one plus 1, so SpecId 7 gives 8
    // entries even though only 2, 3 and 7 are declared. The gaps hold None, which users of the
    // table have to check for.
    ASSERT_EQ(module.specializations.size(), 8u);
    for (uint32_t specId : {0u, 1u, 4u, 5u, 6u}) {
        EXPECT_EQ(module.specializations[specId].constantInstruction, None) << specId;
        EXPECT_EQ(module.specializations[specId].decorationInstruction, None) << specId;
    }
    EXPECT_EQ(module.specializations[7].constantInstruction,
              instructionIndexOf(words, idByName(words, "s7")));
    EXPECT_EQ(module.specializations[2].constantInstruction,
              instructionIndexOf(words, idByName(words, "s2")));
    EXPECT_EQ(module.specializations[3].constantInstruction,
              instructionIndexOf(words, idByName(words, "plain")));
    // The first integer OpConstant in file order, after a float one.
    EXPECT_EQ(module.switchConstantId, int32_t(idByName(words, "first")));
}

// Parses a second module into an object that already holds the tables of the first and compares it
// with a fresh one. The loop fixture has no specializations, decorations or phis, so an entry left
// over from the branch fixture would show up in those lists.
TEST(Tables, ParseStartsFromAClearModule) {
    const Words branch = loadFixture("branch");
    const Words loop = loadFixture("loop_variable");
    SpirvModule module(branch.data(), branch.size() * 4);
    ASSERT_TRUE(module.parsed());
    ASSERT_TRUE(module.parse(loop.data(), loop.size() * 4));
    SpirvModule fresh(loop.data(), loop.size() * 4);
    EXPECT_EQ(module.instructions.size(), fresh.instructions.size());
    EXPECT_EQ(module.edges.size(), fresh.edges.size());
    EXPECT_EQ(module.order, fresh.order);
    EXPECT_EQ(module.results, fresh.results);
    EXPECT_TRUE(module.specializations.empty());
    EXPECT_TRUE(module.decorations.empty());
    EXPECT_TRUE(module.phis.empty());
    EXPECT_EQ(module.switchConstantId, fresh.switchConstantId);

    // After clear() the object no longer refers to the caller's words, and switchConstantId
    // returns to -1, its value for no constant found, since 0 would look like an id.
    module.clear();
    EXPECT_EQ(module.words, nullptr);
    EXPECT_EQ(module.wordCount, 0u);
    EXPECT_TRUE(module.instructions.empty());
    EXPECT_TRUE(module.results.empty());
    EXPECT_TRUE(module.order.empty());
    EXPECT_EQ(module.switchConstantId, -1);
    EXPECT_FALSE(module.parsed());
}

TEST(Opcodes, NamesComeFromTheGrammar) {
    EXPECT_STREQ(Lumo::spirvOpcodeName(8), "OpLine");
    EXPECT_STREQ(Lumo::spirvOpcodeName(0), "OpNop");
    EXPECT_STREQ(Lumo::spirvOpcodeName(400), "OpCopyLogical");
    EXPECT_STREQ(Lumo::spirvOpcodeName(4416), "OpTerminateInvocation");
    EXPECT_STREQ(Lumo::spirvOpcodeName(9), "Unknown");
    EXPECT_STREQ(Lumo::spirvOpcodeName(0xFFFF), "Unknown");
}

TEST(Opcodes, UnsupportedOpcodesFailTheParse) {
    EXPECT_EQ(parseMessage(loadFixture("line")), "OpLine is not supported yet.\n");

    // Each put in front of a valid module's instructions; the reader names it.
    struct Case {
        const char* name;
        Words instruction;
    };
    const Case cases[] = {
        {"OpString", {op(7, 3), 1, 0}},
        {"OpNoLine", {op(317, 1)}},
        {"OpSourceExtension", {op(4, 2), 0}},
        {"OpSpecConstantTrue", {op(48, 3), 1, 2}},
        {"OpSpecConstantFalse", {op(49, 3), 1, 2}},
        {"OpSpecConstantComposite", {op(51, 4), 1, 2, 3}},
        {"OpSpecConstantOp", {op(52, 6), 1, 2, 128, 3, 4}},
        {"OpAtomicIAdd", {op(234, 7), 1, 2, 3, 4, 5, 6}},
        {"OpControlBarrier", {op(224, 4), 1, 2, 3}},
        {"OpTerminateInvocation", {op(4416, 1)}},
        {"Unknown", {op(9, 1)}},
        {"Unknown", {op(0x7777, 1)}},
    };
    const Words base = loadFixture("branch");
    for (const Case& c : cases) {
        // The first five words are the header, so the tested instruction becomes the first one the
        // reader meets. The rest of the module stays valid, which leaves the inserted opcode as
        // the only reason to fail.
        Words words(base.begin(), base.begin() + 5);
        words.insert(words.end(), c.instruction.begin(), c.instruction.end());
        words.insert(words.end(), base.begin() + 5, base.end());
        EXPECT_EQ(parseMessage(words), std::string(c.name) + " is not supported yet.\n") << c.name;
    }
}

// Word edits of a valid module and the message each gives.
TEST(Errors, InvalidIdsAreReported) {
    const Words base = loadFixture("branch");
    const uint32_t bound = base[3];
    const auto instructions = instructionsOf(base);
    // The word offsets in the cases follow the instruction layouts. OpFMul has its type at +1, its
    // result at +2 and its operands at +3 and +4. OpPhi has value and parent pairs from +3, so
    // parents are at +4 and +6. OpBranchConditional has its condition at +1 and its labels at +2
    // and +3.
    const InstructionView* fmul = find(instructions, 133); // %thenValue = OpFMul %float %f2 %f3
    const InstructionView* phi = find(instructions, 245);  // %innerPhi
    const InstructionView* branch = find(instructions, 250);
    // Word 2 of an OpDecorate is the decoration, where 1 is SpecId, and word 3 is the SpecId's
    // value, which the limit cases overwrite.
    const InstructionView* specId = find(instructions, 71, 2, 1);
    ASSERT_TRUE(fmul && phi && branch && specId);

    struct Case {
        const char* name;
        uint32_t word;  // Absolute word index.
        uint32_t value; // Written there.
        // Tells an id out of range from one in range but undefined. If the bound is 100, id 100 is
        // out of range; with the bound raised to 101, the same id passes the range check and has
        // no defining instruction.
        bool raiseBound;
        std::string message;
    };
    // The first word of an instruction has the word count in its high half and the opcode in its
    // low half. Writing plain 133 therefore leaves an OpFMul with a count of 0, on which a reader
    // could not advance. A count of 2 on the last instruction, which has one word, runs past the
    // end of the module.
    const Case cases[] = {
        {"result id at the bound", fmul->wordIndex + 2, bound, false,
         "SPIR-V Parsing error. Invalid Result ID: " + std::to_string(bound) + ".\n"},
        {"type id at the bound", fmul->wordIndex + 1, bound, false,
         "SPIR-V Parsing error. Invalid Type ID: " + std::to_string(bound) + ".\n"},
        {"undefined type", fmul->wordIndex + 1, bound, true,
         "SPIR-V Parsing error. Result " + std::to_string(bound) + " is not valid.\n"},
        {"operand at the bound", fmul->wordIndex + 4, bound + 7, false,
         "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(bound + 7) + ".\n"},
        {"undefined operand", fmul->wordIndex + 4, bound, true,
         "SPIR-V Parsing error. Result " + std::to_string(bound) + " is not valid.\n"},
        {"phi parent at the bound", phi->wordIndex + 4, bound, false,
         "SPIR-V Parsing error. Invalid Parent ID: " + std::to_string(bound) + ".\n"},
        {"undefined phi parent", phi->wordIndex + 6, bound, true,
         "SPIR-V Parsing error. Invalid Parent ID: " + std::to_string(bound) + ".\n"},
        {"branch label at the bound", branch->wordIndex + 3, bound, false,
         "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(bound) + ".\n"},
        {"undefined branch label", branch->wordIndex + 2, bound, true,
         "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(bound) + ".\n"},
        // A branch or a phi naming a result that is not a block's label (found by fuzzing: the
        // specializer's pruning then wrote a module its own reader refused).
        {"branch to a result that is no label", branch->wordIndex + 2, base[fmul->wordIndex + 2], false,
         "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(base[fmul->wordIndex + 2]) + ".\n"},
        {"phi parent that is no label", phi->wordIndex + 4, base[fmul->wordIndex + 2], false,
         "SPIR-V Parsing error. Invalid Parent ID: " + std::to_string(base[fmul->wordIndex + 2]) + ".\n"},
        // Found by fuzzing: a branch turned into a second label of its target.
        {"result defined twice", fmul->wordIndex + 2, base[phi->wordIndex + 2], false,
         "SPIR-V Parsing error. Result " + std::to_string(base[phi->wordIndex + 2]) + " is defined twice.\n"},
        {"SpecId above the limit", specId->wordIndex + 3, 65536, false,
         "SPIR-V Parsing error. SpecId 65536 is above the limit of 65535.\n"},
        {"SpecId that would wrap", specId->wordIndex + 3, 0xFFFFFFFFu, false,
         "SPIR-V Parsing error. SpecId 4294967295 is above the limit of 65535.\n"},
        {"id bound above the limit", 3, 0x400000, false,
         "SPIR-V Parsing error. Id bound 4194304 is above the limit of 4194303.\n"},
        {"zero word count", fmul->wordIndex, 133, false,
         "SPIR-V Parsing error. Invalid word count 0 at word " + std::to_string(fmul->wordIndex) + ".\n"},
        {"word count past the end", instructions.back().wordIndex, (2u << 16) | 56, false,
         "SPIR-V Parsing error. Invalid word count 2 at word " +
             std::to_string(instructions.back().wordIndex) + ".\n"},
        {"result id past the instruction", instructions.back().wordIndex, op(1, 1) /* OpUndef, 1 word */,
         false,
         "SPIR-V Parsing error. Invalid word count 1 at word " +
             std::to_string(instructions.back().wordIndex) + ".\n"},
    };
    for (const Case& c : cases) {
        // Every case starts from the unedited module, so each message comes from a single fault
        // and the cases can stand in any order.
        Words words = base;
        words[c.word] = c.value;
        if (c.raiseBound) {
            words[3] = bound + 1;
        }
        EXPECT_EQ(parseMessage(words), c.message) << c.name;
    }
}

// The table is indexed by SpecId, so the limit also bounds its size: 65535 is the last value
// accepted and gives 65536 entries, nearly all of them empty.
TEST(Errors, ASpecIdOfTheLimitIsAccepted) {
    Words words = loadFixture("spec_constants");
    const auto instructions = instructionsOf(words);
    words[find(instructions, 71, 2, 1)->wordIndex + 3] = 65535;
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    EXPECT_EQ(module.specializations.size(), 65536u);
}

// A module with a switch needs an integer OpConstant, and without one the parse fails. In the
// second fixture the constant is used by nothing else, which shows that its presence alone is
// enough.
TEST(Switches, NeedAnIntegerConstantForTheirReplacementSelector) {
    EXPECT_EQ(parseMessage(loadFixture("switch_no_int")),
              "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
              "automatically is not supported yet.\n");
    const Words words = loadFixture("switch_unused_int");
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    EXPECT_TRUE(module.containsSwitch());
    EXPECT_EQ(module.switchConstantId, int32_t(idByName(words, "unused")));
}

// Walks the edge lists and counts the degrees again, then compares them with the reader's own
// counts. An edge runs from a defining instruction to one that uses its result, so an in-degree is
// the number of ids an instruction refers to, repeats included.
TEST(Graph, OneEdgePerOccurrenceNewestFirst) {
    const Words words = loadFixture("fold");
    SpirvModule module(words.data(), words.size() * 4);
    ASSERT_TRUE(module.parsed());
    const uint32_t count = uint32_t(module.instructions.size());

    std::vector<uint32_t> in(count, 0);
    std::vector<uint32_t> out(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t previous = None;
        // The edges of all instructions share one array. Each instruction holds the index of its
        // first edge, and `next` links to the following one until None.
        for (uint32_t e = module.instructions[i].firstEdge; e != None; e = module.edges[e].next) {
            ASSERT_LT(e, module.edges.size());
            const uint32_t target = module.edges[e].target;
            // Users are visited in file order, so newest first means targets never increase.
            if (previous != None) {
                // Equal targets are allowed because an instruction that uses the same result twice
                // gets two edges, as %twice does below.
                EXPECT_LE(target, previous) << "instruction " << i;
            }
            previous = target;
            ++out[i];
            ++in[target];
        }
    }
    EXPECT_EQ(module.inDegrees, in);
    EXPECT_EQ(module.outDegrees, out);

    // %twice = OpIAdd %uint %a %a: two edges from %a.
    const uint32_t a = module.results[idByName(words, "a")];
    const uint32_t twice = module.results[idByName(words, "twice")];
    uint32_t edgesToTwice = 0;
    for (uint32_t e = module.instructions[a].firstEdge; e != None; e = module.edges[e].next) {
        edgesToTwice += module.edges[e].target == twice;
    }
    EXPECT_EQ(edgesToTwice, 2u);
    // Type, two operands.
    EXPECT_EQ(module.inDegrees[twice], 3u);

    // A label: one edge per branch or merge naming it, one to each OpPhi naming it as parent.
    const Words branch = loadFixture("branch");
    SpirvModule branchModule(branch.data(), branch.size() * 4);
    ASSERT_TRUE(branchModule.parsed());
    const uint32_t merge = branchModule.results[idByName(branch, "merge")];
    const uint32_t innerMerge = branchModule.results[idByName(branch, "innerMerge")];
    EXPECT_EQ(branchModule.inDegrees[merge], 3u);       // OpSelectionMerge, two OpBranch.
    EXPECT_EQ(branchModule.inDegrees[innerMerge], 3u);  // OpSelectionMerge, OpBranchConditional, OpBranch.
    EXPECT_EQ(branchModule.outDegrees[innerMerge], 1u); // Parent of %phi.
}

// Computes the expected order in a different way from a queue-based sort: first the level of each
// instruction, then a sort by level. The order has to match exactly, not just be one of the valid
// topological orders.
TEST(Graph, OrderIsByLevelThenIndex) {
    for (const char* name : {"branch", "fold", "switch", "helper_call", "loop_variable", "frag"}) {
        const Words words = loadFixture(name);
        SpirvModule module(words.data(), words.size() * 4);
        ASSERT_TRUE(module.parsed()) << name;
        const uint32_t count = uint32_t(module.instructions.size());
        ASSERT_EQ(module.order.size(), count) << name;

        // Longest path from a root, by relaxing until nothing changes.
        std::vector<uint32_t> level(count, 0);
        // This ends only because the graph has no cycle, which the parsed() check above ensures: a
        // module with a cyclic graph fails to parse. In a cycle the levels would keep rising.
        for (bool changed = true; changed;) {
            changed = false;
            for (uint32_t i = 0; i < count; ++i) {
                for (uint32_t e = module.instructions[i].firstEdge; e != None; e = module.edges[e].next) {
                    uint32_t& target = level[module.edges[e].target];
                    // Keeps the longest path. With edges A to B, B to C and A to C, C may first
                    // get level 1 from A, but B at level 1 then raises it to 2, so C comes after
                    // both.
                    if (target < level[i] + 1) {
                        target = level[i] + 1;
                        changed = true;
                    }
                }
            }
        }
        std::vector<uint32_t> expected(count);
        for (uint32_t i = 0; i < count; ++i) {
            expected[i] = i;
        }
        // The sort has to be stable so that instructions of one level stay in file order. Levels
        // 0, 2, 1, 1 for instructions 0 to 3 give the order 0, 2, 3, 1.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint32_t x, uint32_t y) { return level[x] < level[y]; });
        EXPECT_EQ(module.order, expected) << name;
    }
}

// A phi in a loop header uses a value from the loop body that is in turn computed from the phi,
// which closes a cycle in the graph. A loop that keeps its counter in memory has no such cycle,
// because an OpStore has no result id for a later OpLoad to refer to.
TEST(Graph, LoopsSortOnlyWithoutAPhiOnTheBackEdge) {
    EXPECT_EQ(
        parseMessage(loadFixture("loop_phi")),
        "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from "
        "loop operations).\n");
    EXPECT_EQ(parseMessage(loadFixture("loop_variable"), true), "");
}

TEST(RealShader, CompilerOutputParses) {
    const Words words = loadFixture("frag");
    SpirvModule module;
    bool ok = false;
    EXPECT_EQ(parseMessage(module, words, words.size() * 4, ok), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(module.specializations.size(), 5u);
    // SpecIds 0 to 4 are all declared here, so no entry is a gap and each constantInstruction can
    // be used as an index without a check for None.
    for (const auto& specialization : module.specializations) {
        EXPECT_NE(specialization.constantInstruction, None);
        // The low 16 bits of an instruction's first word are its opcode, and 50 is OpSpecConstant.
        EXPECT_EQ(words[module.instructions[specialization.constantInstruction].wordIndex] & 0xFFFF, 50u);
    }
    EXPECT_TRUE(module.containsSwitch());
    EXPECT_FALSE(module.phis.empty());
    // The shader contains a switch, so a successful parse must have found an integer constant; -1
    // would mean that none was recorded.
    EXPECT_GE(module.switchConstantId, 0);
}

} // namespace
