// The modules of the embedded shader bank, read back from their SPIR-V: one entry point with
// the expected name and stage, the thread-group size, the push-constant block packed from
// offset 0 with no gaps, and the descriptor bindings.
#include "Lumo/shader_bank.h"
#include "spirv_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Lumo::test;

// What the SPIR-V of one module shows.
struct Reflection {
    // Every OpEntryPoint adds a name here, so a module with two of them shows up as a size of 2
    // and not as the last name read.
    std::vector<std::string> entryPoints;
    // Stays ~0u until an entry point is read. Zero would not do as the empty value, because 0 is
    // the vertex model.
    uint32_t executionModel = ~0u;
    // Modules without a LocalSize mode keep the zeros, which is how the table of expectations
    // writes graphics modules.
    uint32_t localSize[3] = {0, 0, 0};
    std::vector<uint32_t> pushOffsets; // Member offsets of the push-constant block.
    uint32_t pushSize = 0;
    // A set makes the comparison independent of the order of the decorations. Two variables on the
    // same pair count as one entry.
    std::set<std::pair<uint32_t, uint32_t>> bindings; // (set, binding) of the used resources.
};

// Works in two steps. One walk over the instructions files decorations and types under their ids,
// and only then are bindings and the push-constant block put together, because SPIR-V places the
// decorations of an id before its declaration.
Reflection reflect(const Words& words) {
    Reflection r;
    // Type id to the first word of its declaration. The pointers lead into the module's words, so
    // they are used only inside this function and never stored in the result.
    std::map<uint32_t, const uint32_t*> definitions;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> memberOffsets; // struct -> member -> offset
    std::map<uint32_t, uint32_t> sets, bindings;
    // Zero is not a valid SPIR-V id, so it can stand for a module without push constants.
    uint32_t pushPointerType = 0;
    const auto instructions = instructionsOf(words);
    for (const InstructionView& i : instructions) {
        switch (i.opcode) {
        case 15: // OpEntryPoint
            // Word 1 is the execution model and word 2 the function id, so the name starts at word
            // 3.
            r.executionModel = i.words[1];
            // SPIR-V packs a literal string into words with the first character in the lowest byte
            // and ends it with a nul, so on a little-endian host it reads in place as a C string.
            r.entryPoints.push_back(reinterpret_cast<const char*>(i.words + 3));
            break;
        case 16: // OpExecutionMode LocalSize
            // Mode 17 is LocalSize. Its three sizes follow the opcode word, the function id and
            // the mode, which makes six words; other modes are passed over.
            if (i.words[2] == 17 && i.wordCount >= 6) {
                r.localSize[0] = i.words[3];
                r.localSize[1] = i.words[4];
                r.localSize[2] = i.words[5];
            }
            break;
        case 71: // OpDecorate
            // Decoration 34 is DescriptorSet and 33 is Binding. Word 1 names the decorated
            // variable and word 3 holds the number.
            if (i.words[2] == 34) {
                sets[i.words[1]] = i.words[3];
            } else if (i.words[2] == 33) {
                bindings[i.words[1]] = i.words[3];
            }
            break;
        case 72: // OpMemberDecorate Offset
            // Decoration 35 is Offset, with the struct in word 1 and the member index in word 2.
            // Offsets of all structs are kept, since the push-constant block is not known yet.
            if (i.words[3] == 35) {
                memberOffsets[i.words[1]][i.words[2]] = i.words[4];
            }
            break;
        case 59: // OpVariable
            // Storage class 9 is PushConstant. Word 1 is the variable's type, which is a pointer,
            // so the block itself lies one step further on.
            if (i.words[3] == 9) {
                pushPointerType = i.words[1];
            }
            break;
        default:
            break;
        }
        // Opcodes 19 to 33 run from OpTypeVoid to OpTypeFunction, and each has its result id in
        // word 1. The range covers the pointer (32), struct (30) and vector (23) declarations
        // looked up below.
        if (i.opcode >= 19 && i.opcode <= 33) {
            definitions[i.words[1]] = i.words;
        }
    }
    // Driven by the Binding decorations: a variable that has a binding but no set is filed under
    // set 0.
    for (const auto& [id, binding] : bindings) {
        r.bindings.insert({sets.count(id) ? sets[id] : 0u, binding});
    }
    if (pushPointerType != 0) {
        // Word 3 of OpTypePointer is the type pointed to. A lookup with at() throws if a type was
        // not recorded, which fails the test instead of reading a null pointer.
        const uint32_t block = definitions.at(pushPointerType)[3];
        const uint32_t* blockType = definitions.at(block);
        // The upper half of an instruction's first word is its length in words. A struct spends
        // two on the opcode and its own id, so a length of 7 means 5 members.
        const uint32_t members = (blockType[0] >> 16) - 2;
        for (uint32_t m = 0; m < members; ++m) {
            // Reads by member index, so the list follows the struct and not the order of the
            // decorations. A member without an Offset would appear as 0.
            r.pushOffsets.push_back(memberOffsets[block][m]);
        }
        // Every member is a 32-bit scalar or a two-component vector of them.
        const uint32_t* last = definitions.at(blockType[2 + members - 1]);
        // Word 3 of OpTypeVector is the component count. A block at {0, 8, 16} therefore ends at
        // 16 + 8 = 24 when its last member is a pair, and at 16 + 4 = 20 when it is a scalar.
        const uint32_t lastSize = (last[0] & 0xFFFF) == 23 /* OpTypeVector */ ? 4 * last[3] : 4;
        r.pushSize = members == 0 ? 0 : r.pushOffsets.back() + lastSize;
    }
    return r;
}

// One row of the table, filled in member order and compared field by field with the Reflection of
// the module named by symbol.
struct Expected {
    const char* symbol;
    uint32_t localSize[3]; // 0 for graphics modules.
    std::vector<uint32_t> pushOffsets;
    // Needed beside the offsets, which do not reveal how wide the last member is: {0} goes with 4
    // bytes in histogramSetCS and with 8 in ramChangesDrawColorPS.
    uint32_t pushSize;
    std::set<std::pair<uint32_t, uint32_t>> bindings;
};

// FbCommonCB: offset, resolution, fmt, siz, ditherPattern, ditherRandomSeed, usesHDR.
const std::vector<uint32_t> FbCommon = {0, 8, 16, 20, 24, 28, 32};
// RasterParams: renderIndex, three padding words, screenScale, screenOffset.
const std::vector<uint32_t> RasterConstants = {0, 4, 8, 12, 16, 24};
// The raster pixel program: frame parameters, RDP records, tiles, render indices, the nine linear
// samplers, the two texture sets, the framebuffer parameters and the decal background (the generic
// modules also read the descriptions at 0, 6). Both texture forms read the same bindings.
const std::set<std::pair<uint32_t, uint32_t>> PixelBindings = {
    {0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},  {0, 7}, {0, 8}, {0, 9}, {0, 10},
    {0, 11}, {0, 12}, {0, 13}, {0, 14}, {0, 15}, {1, 0}, {2, 0}, {3, 0}, {3, 2}};
// Built by a lambda that runs once at start-up. It copies PixelBindings, so it has to stay below
// it: globals of one source file are initialised in the order they are written.
const std::set<std::pair<uint32_t, uint32_t>> GenericPixelBindings = [] {
    auto bindings = PixelBindings;
    bindings.insert({0, 6});
    return bindings;
}();

// The table of the shader library: group sizes, push-constant blocks, bindings the body uses.
const Expected expectations[] = {
    {"fullScreenVS", {0, 0, 0}, {}, 0, {}},
    {"idleCS", {1, 1, 1}, {}, 0, {}},
    {"changeCountResetCS", {1, 1, 1}, {}, 0, {{0, 0}}},
    {"histogramClearCS", {8, 8, 1}, {}, 0, {{0, 0}}},
    {"histogramSetCS", {1, 1, 1}, {0}, 4, {{0, 1}}},
    {"histogramAverageCS", {8, 8, 1}, {0, 4, 8, 12, 16}, 20, {{0, 1}, {0, 2}}},
    {"luminanceHistogramCS", {8, 8, 1}, {0, 4, 8, 12}, 16, {{0, 1}, {0, 2}}},
    {"boxFilterCS", {8, 8, 1}, {0, 8, 16}, 24, {{0, 1}, {0, 2}}},
    {"bicubicCS", {8, 8, 1}, {0, 8}, 16, {{0, 1}, {0, 2}, {0, 3}}},
    {"textureFilterCS", {8, 8, 1}, {0, 8}, 16, {{0, 1}, {0, 2}, {0, 3}}},
    {"videoInterfacePS", {0, 0, 0}, {0, 8, 16}, 20, {{0, 1}, {0, 2}}},
    {"videoInterfacePixelScalingPS", {0, 0, 0}, {0, 8, 16}, 20, {{0, 1}, {0, 2}}},
    {"textureCopyPS", {0, 0, 0}, {0, 8}, 16, {{0, 1}}},
    {"textureCopyMS2PS", {0, 0, 0}, {0, 8}, 16, {{0, 1}}},
    {"textureCopyMS4PS", {0, 0, 0}, {0, 8}, 16, {{0, 1}}},
    {"textureCopyMS8PS", {0, 0, 0}, {0, 8}, 16, {{0, 1}}},
    {"copyDepthToColorPS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"copyDepthToColorMS2PS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"copyDepthToColorMS4PS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"copyDepthToColorMS8PS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"copyColorToDepthPS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"copyColorToDepthMS2PS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"copyColorToDepthMS4PS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"copyColorToDepthMS8PS", {0, 0, 0}, {}, 0, {{0, 1}}},
    {"rspProcessCS", {64, 1, 1}, {0, 4, 8, 12}, 16, {{0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},  {0, 6},
                                                     {0, 7},  {0, 8},  {0, 9},  {0, 10}, {0, 11}, {0, 12},
                                                     {0, 13}, {0, 14}, {0, 15}, {0, 16}, {0, 17}, {0, 18},
                                                     {0, 19}, {0, 20}, {0, 21}}},
    {"rspModifyCS", {64, 1, 1}, {0}, 4, {{0, 1}, {0, 2}}},
    {"rspWorldCS",
     {64, 1, 1},
     {0, 4, 8, 12},
     16,
     {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}, {0, 10}}},
    {"rspVertexTestZCS", {1, 1, 1}, {0, 8, 12, 16, 20}, 24, {{0, 1}, {0, 2}, {0, 3}, {1, 2}}},
    {"rspVertexTestZMSCS", {1, 1, 1}, {0, 8, 12, 16, 20}, 24, {{0, 1}, {0, 2}, {0, 3}, {1, 2}}},
    {"rspSmoothNormalCS", {64, 1, 1}, {0, 4}, 8, {{0, 1}, {0, 3}, {0, 4}}},
    {"composePS", {0, 0, 0}, {}, 0, {{0, 0}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}},
    {"ramChangesCS", {8, 8, 1}, FbCommon, 36, {{0, 1}, {1, 0}, {1, 1}, {1, 2}}},
    {"ramChangesCompareCS", {8, 8, 1}, FbCommon, 36, {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}}},
    {"rasterGenericVS", {0, 0, 0}, RasterConstants, 32, {{0, 2}, {0, 5}, {0, 6}, {3, 0}}},
    {"rasterTemplateVS", {0, 0, 0}, RasterConstants, 32, {{0, 2}, {0, 5}, {3, 0}}},
    {"rasterTemplateFlatVS", {0, 0, 0}, RasterConstants, 32, {{0, 2}, {0, 5}, {3, 0}}},
    {"rasterTemplatePS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterTemplateMSPS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterTemplateFlatPS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterTemplateFlatMSPS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterGenericPS", {0, 0, 0}, RasterConstants, 32, GenericPixelBindings},
    {"rasterGenericMSPS", {0, 0, 0}, RasterConstants, 32, GenericPixelBindings},
    {"rasterTemplateBindlessPS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterTemplateBindlessMSPS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterTemplateBindlessFlatPS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterTemplateBindlessFlatMSPS", {0, 0, 0}, RasterConstants, 32, PixelBindings},
    {"rasterGenericBindlessPS", {0, 0, 0}, RasterConstants, 32, GenericPixelBindings},
    {"rasterGenericBindlessMSPS", {0, 0, 0}, RasterConstants, 32, GenericPixelBindings},
    {"noiseAddPS", {0, 0, 0}, RasterConstants, 32, {{0, 1}}},
    {"noiseSubtractPS", {0, 0, 0}, RasterConstants, 32, {{0, 1}}},
    {"noiseSubtractFullRangePS", {0, 0, 0}, RasterConstants, 32, {{0, 1}}},
    {"ramChangesDrawColorPS", {0, 0, 0}, {0}, 8, {{0, 1}, {0, 3}}},
    {"ramChangesDrawDepthPS", {0, 0, 0}, {0}, 8, {{0, 1}, {0, 2}, {0, 3}}},
    {"nativeToRamColorCS", {8, 8, 1}, FbCommon, 36, {{0, 1}, {1, 0}}},
    {"nativeToRamDepthCS", {8, 8, 1}, FbCommon, 36, {{0, 1}, {1, 0}}},
    {"nativeToRamDepthMSCS", {8, 8, 1}, FbCommon, 36, {{0, 1}, {1, 0}}},
    {"textureDecodeCS", {8, 8, 1}, {0, 8, 12, 16, 20, 24, 28}, 32, {{0, 1}, {0, 2}}},
    {"reinterpretCS", {8, 8, 1}, {0, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48}, 52, {{0, 1}, {0, 2}, {0, 3}}},
    {"postProcessPS", {0, 0, 0}, {}, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}},
    {"visualizationPS", {0, 0, 0}, {}, 0, {{0, 25}, {0, 46}, {0, 47}, {0, 48}, {0, 49}, {0, 50},
                                           {0, 51}, {0, 52}, {0, 53}, {0, 54}, {0, 55}, {0, 56},
                                           {0, 57}, {0, 58}, {0, 59}, {0, 60}, {0, 61}, {0, 62},
                                           {0, 63}, {0, 64}, {0, 65}, {0, 66}}},
};

// Compares the text of the symbols and returns the first match as a pointer into the bank, or null
// when there is none. Callers assert on the result before they use it.
const Lumo::shaders::EmbeddedShader* find(const std::string& symbol) {
    for (size_t i = 0; i < Lumo::shaders::bankCount; ++i) {
        if (symbol == Lumo::shaders::bank[i].symbol) {
            return &Lumo::shaders::bank[i];
        }
    }
    return nullptr;
}

// Checks each module against what the bank itself records about it, without the table of
// expectations, so a newly added module is covered here at once.
TEST(Bank, EveryModuleIsValidWithOneNamedEntryPoint) {
    ASSERT_GT(Lumo::shaders::bankCount, 0u);
    for (size_t i = 0; i < Lumo::shaders::bankCount; ++i) {
        const auto& shader = Lumo::shaders::bank[i];
        SCOPED_TRACE(shader.symbol);
        // The size is in bytes. It is asserted first because the division below would silently
        // drop a partial word.
        ASSERT_EQ(shader.size % 4, 0u);
        const Words words(shader.words, shader.words + shader.size / 4);
        std::string log;
        EXPECT_TRUE(validate(words, &log)) << log;
        const Reflection r = reflect(words);
        // An assertion and not an expectation, since the lines below index element 0.
        ASSERT_EQ(r.entryPoints.size(), 1u);
        // The bank's entry name is what pipeline creation is given, so it must be the name inside
        // the module. The check further down then ties that name to the stage.
        EXPECT_EQ(r.entryPoints[0], shader.entry);
        const std::string stage = shader.stage;
        // The SPIR-V models are 0 for vertex, 4 for fragment and 5 for compute. Any other stage
        // string becomes ~0u, which matches no model a real entry point carries, so it fails here.
        const uint32_t model = stage == "vert" ? 0 : stage == "frag" ? 4 : stage == "comp" ? 5 : ~0u;
        EXPECT_EQ(r.executionModel, model);
        const std::string expectedEntry = stage == "vert" ? "VSMain" : stage == "frag" ? "PSMain" : "CSMain";
        EXPECT_EQ(r.entryPoints[0], expectedEntry);
    }
}

TEST(Bank, InterfacesMatchTheLibrarysTable) {
    // Every module of the bank is in the table below, and no module of the table is missing.
    EXPECT_EQ(Lumo::shaders::bankCount, std::size(expectations));
    // Together with the equal counts, finding every row in the bank makes the match one to one, as
    // long as no symbol is listed twice.
    for (const Expected& expected : expectations) {
        SCOPED_TRACE(expected.symbol);
        const auto* shader = find(expected.symbol);
        // Ends the whole test at the first missing module, because the next line reads through the
        // pointer.
        ASSERT_NE(shader, nullptr);
        const Reflection r = reflect(Words(shader->words, shader->words + shader->size / 4));
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(r.localSize[axis], expected.localSize[axis]) << axis;
        }
        // Compared as ordered lists, so members that swapped places fail even when the block keeps
        // its size.
        EXPECT_EQ(r.pushOffsets, expected.pushOffsets);
        EXPECT_EQ(r.pushSize, expected.pushSize);
        EXPECT_EQ(r.bindings, expected.bindings);
    }
}

// Variants that read every sample differ by their count; the colour-to-depth copy reads the
// sample being shaded, so its multisampled variants are one module.
TEST(Bank, VariantsOfOneSourceDiffer) {
    // The number is how many different binaries the four suffixes of a base must give. For
    // copyColorToDepth that is 2: the plain module and the one shared by MS2, MS4 and MS8.
    const std::pair<const char*, size_t> bases[] = {
        {"textureCopy", 4}, {"copyDepthToColor", 4}, {"copyColorToDepth", 2}};
    for (const auto& [base, count] : bases) {
        // Holds whole modules word for word, so identical ones fall together and the size of the
        // set is the number of distinct binaries.
        std::set<std::vector<uint32_t>> distinct;
        for (const char* suffix : {"PS", "MS2PS", "MS4PS", "MS8PS"}) {
            const auto* shader = find(std::string(base) + suffix);
            ASSERT_NE(shader, nullptr) << base << suffix;
            distinct.insert(std::vector<uint32_t>(shader->words, shader->words + shader->size / 4));
        }
        EXPECT_EQ(distinct.size(), count) << base;
    }
}

} // namespace
