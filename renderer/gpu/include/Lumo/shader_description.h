// The key of one specialised raster shader: the display processor's colour-combiner words, its
// other-mode words and a word of draw flags. Identified everywhere by its 64-bit hash; the
// same 20 bytes are the GPU record RenderParams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Lumo {

struct ShaderDescription {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t flags = 0;

    // XXH3-64, seed 0, over the 20 bytes in field order.
    uint64_t hash() const;
    // "RenderParams rp;rp.omL = <omL>U;rp.omH = <omH>U;rp.ccL = <ccL>U;rp.ccH = <ccH>U;rp.flags = <flags>;"
    std::string toSpecializationSource() const;

    // Specialization constant ids of the raster shader modules.
    enum SpecializationId : uint32_t {
        SpecOtherModeL = 0,
        SpecOtherModeH = 1,
        SpecColorCombinerL = 2,
        SpecColorCombinerH = 3,
        SpecFlags = 4,
    };

    // Fields of `flags` (bit 0 least significant): single bits, and (shift, mask) fields.
    struct Flags {
        static constexpr uint32_t Rectangle = 1u << 0;
        static constexpr uint32_t DepthClamp = 1u << 1;
        static constexpr uint32_t Culling = 1u << 2;
        static constexpr uint32_t SmoothShade = 1u << 3;
        static constexpr uint32_t NoThreePointFiltering = 1u << 4;
        static constexpr uint32_t BlenderSpecialShift = 5, BlenderSpecialMask = 0x3;
        static constexpr uint32_t DynamicTiles = 1u << 7;
        static constexpr uint32_t TileBeyondTMEM = 1u << 8;
        static constexpr uint32_t Tile0CmsShift = 9, Tile0CmtShift = 11, Tile1CmsShift = 13,
                                  Tile1CmtShift = 15;
        static constexpr uint32_t AddressModeMask = 0x3;
        static constexpr uint32_t UsesTexel0 = 1u << 17;
        static constexpr uint32_t UsesTexel1 = 1u << 18;
        static constexpr uint32_t Tile0SamplerShift = 19, Tile1SamplerShift = 23, SamplerMask = 0xF;
        static constexpr uint32_t Upscale = 1u << 27;
        static constexpr uint32_t TextureLOD = 1u << 28;
        static constexpr uint32_t HighColor = 1u << 29;
        static constexpr uint32_t SampleCountShift = 30, SampleCountMask = 0x3;
    };

    bool operator==(const ShaderDescription&) const = default;
};
static_assert(sizeof(ShaderDescription) == 20, "five words, nothing between them");
static_assert(offsetof(ShaderDescription, ccL) == 0 && offsetof(ShaderDescription, ccH) == 4 &&
                  offsetof(ShaderDescription, omL) == 8 && offsetof(ShaderDescription, omH) == 12 &&
                  offsetof(ShaderDescription, flags) == 16,
              "the layout of RenderParams");

} // namespace Lumo
