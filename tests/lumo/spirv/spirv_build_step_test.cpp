// The shader build step: a GLSL raster template compiled, stripped, renamed, validated, checked
// by the reader and embedded; a define makes a second variant of the same source.
#include "Lumo/spirv_module.h"
#include "spirv_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Lumo::test {
// Both sizes count bytes, not words, which is why the helper below divides by 4. The arrays are
// defined in another translation unit, and the explicit extern gives these const names external
// linkage.
extern const uint32_t templatePixelShader[];
extern const size_t templatePixelShaderSize;
extern const uint32_t templatePixelShaderSwapped[];
extern const size_t templatePixelShaderSwappedSize;
} // namespace Lumo::test

namespace {

using namespace Lumo::test;

// Takes a size in bytes and copies size / 4 words, so a 20-byte module gives 5 words.
Words wordsOf(const uint32_t* words, size_t size) {
    return Words(words, words + size / 4);
}

TEST(EmbeddedTemplate, HasOneRenamedEntryPointAndNoDebugInstructions) {
    for (const Words& words : {wordsOf(templatePixelShader, templatePixelShaderSize),
                               wordsOf(templatePixelShaderSwapped, templatePixelShaderSwappedSize)}) {
        // A SPIR-V header takes five words, so this demands at least one instruction and makes the
        // read of words[1] valid.
        ASSERT_GT(words.size(), 5u);
        EXPECT_EQ(words[1], 0x10300u); // SPIR-V 1.3, from the Vulkan 1.1 target.
        std::string log;
        EXPECT_TRUE(validate(words, &log)) << log;
        size_t entryPoints = 0;
        for (const InstructionView& instruction : instructionsOf(words)) {
            if (instruction.opcode == 15) {
                ++entryPoints;
                // An OpEntryPoint holds its execution model in word 1, the function id in word 2
                // and the nul-terminated name from word 3 on.
                EXPECT_STREQ(reinterpret_cast<const char*>(instruction.words + 3), "PSMain");
            }
            EXPECT_NE(instruction.opcode, 3u) << "OpSource";
            EXPECT_NE(instruction.opcode, 5u) << "OpName";
            EXPECT_NE(instruction.opcode, 8u) << "OpLine";
        }
        EXPECT_EQ(entryPoints, 1u);
        Lumo::SpirvModule module(words.data(), words.size() * 4);
        EXPECT_TRUE(module.parsed());
        EXPECT_EQ(module.specializations.size(), 5u);
    }
}

TEST(EmbeddedTemplate, DefinesMakeVariants) {
    ASSERT_EQ(templatePixelShaderSize % 4, 0u);
    // The sizes are compared first, so memcmp runs only when both arrays have the length it reads.
    EXPECT_FALSE(templatePixelShaderSize == templatePixelShaderSwappedSize &&
                 std::memcmp(templatePixelShader, templatePixelShaderSwapped, templatePixelShaderSize) == 0);
}

TEST(EmbeddedTemplate, KeptModuleEqualsTheEmbeddedWords) {
    const Words kept = loadFile(std::string(LUMO_SPIRV_BUILD_STEP_DIR) + "/templatePixelShader.spv");
    EXPECT_EQ(kept, wordsOf(templatePixelShader, templatePixelShaderSize));
}

} // namespace
