// Shader descriptions: the 20-byte layout behind the hash, the specialization text, the flag
// fields.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>

#include "Lumo/shader_description.h"

namespace {

using Lumo::ShaderDescription;

TEST(LumoShaderDescription, HashIsXXH3OfTheTwentyBytesInFieldOrder) {
    struct Case {
        ShaderDescription d;
    } cases[] = {{{0, 0, 0, 0, 0}}, {{1, 2, 3, 4, 5}}, {{0xFFFFFFFF, 0, 0x12345678, 0x0C080000, 0x88000018}}};
    for (const Case& c : cases) {
        uint8_t bytes[20];
        // The combiner words come before the other-mode words here. The hash depends on this
        // order, so moving a field in the struct changes every hash.
        const uint32_t words[5] = {c.d.ccL, c.d.ccH, c.d.omL, c.d.omH, c.d.flags};
        // Copies the words in the host's byte order, giving 5 x 4 = 20 bytes with no padding
        // between them.
        std::memcpy(bytes, words, 20);
        EXPECT_EQ(c.d.hash(), XXH3_64bits(bytes, 20));
        // The unseeded hash equals the one with seed 0, so either call yields the same identity.
        EXPECT_EQ(c.d.hash(), XXH3_64bits_withSeed(bytes, 20, 0));
    }
    // Swapping two words changes the identity.
    EXPECT_NE((ShaderDescription{1, 2, 0, 0, 0}.hash()), (ShaderDescription{2, 1, 0, 0, 0}.hash()));
}

// The text puts omL and omH before ccL and ccH, the reverse of the struct. {1, 2, 3, 4, 5}
// therefore prints omL = 3 and ccL = 1. Flags carry no U suffix, yet 0xFFFFFFFF must still print
// as 4294967295 and not as -1.
TEST(LumoShaderDescription, SpecializationSource) {
    struct Case {
        ShaderDescription d;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, 0}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
        {{1, 2, 3, 4, 5}, "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;"},
        {{0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF},
         "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 4294967295U;rp.ccH = 0U;rp.flags = 4294967295;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.d.toSpecializationSource(), c.text);
}

TEST(LumoShaderDescription, SpecializationIdsAndFlagFields) {
    // The ids follow the order of the text, other mode first, and not the field order that the
    // hash uses.
    EXPECT_EQ(ShaderDescription::SpecOtherModeL, 0u);
    EXPECT_EQ(ShaderDescription::SpecOtherModeH, 1u);
    EXPECT_EQ(ShaderDescription::SpecColorCombinerL, 2u);
    EXPECT_EQ(ShaderDescription::SpecColorCombinerH, 3u);
    EXPECT_EQ(ShaderDescription::SpecFlags, 4u);
    using F = ShaderDescription::Flags;
    // Every bit of the word belongs to exactly one field.
    const uint32_t fields[] = {F::Rectangle,
                               F::DepthClamp,
                               F::Culling,
                               F::SmoothShade,
                               F::NoThreePointFiltering,
                               F::BlenderSpecialMask << F::BlenderSpecialShift,
                               F::DynamicTiles,
                               F::TileBeyondTMEM,
                               F::AddressModeMask << F::Tile0CmsShift,
                               F::AddressModeMask << F::Tile0CmtShift,
                               F::AddressModeMask << F::Tile1CmsShift,
                               F::AddressModeMask << F::Tile1CmtShift,
                               F::UsesTexel0,
                               F::UsesTexel1,
                               F::SamplerMask << F::Tile0SamplerShift,
                               F::SamplerMask << F::Tile1SamplerShift,
                               F::Upscale,
                               F::TextureLOD,
                               F::HighColor,
                               F::SampleCountMask << F::SampleCountShift};
    // Collects the bits claimed so far, starting from none.
    uint64_t seen = 0;
    for (uint32_t f : fields) {
        // A shared bit shows up as a nonzero AND: if a second field also covered bit 17, which
        // UsesTexel0 holds, the result would be 0x20000.
        EXPECT_EQ(seen & f, 0u) << std::hex << f;
        seen |= f;
    }
    // With overlaps excluded above, a full word means that no bit is left without a field.
    EXPECT_EQ(seen, 0xFFFFFFFFu);
    // Two fields that traded places would still pass the coverage check, so these two positions
    // are pinned by value.
    EXPECT_EQ(F::UsesTexel0, 1u << 17);
    EXPECT_EQ(F::Upscale, 1u << 27);
}

} // namespace
