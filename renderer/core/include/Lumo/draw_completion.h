// Draw completion at full sync: the blender analysis, the material block with its defaults (which
// material presets then change) and the light estimated for a projection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lumo/draw_call.h"

namespace Lumo {

// What the blender of an other mode (low word in the low half) does.
struct BlenderAnalysis {
    bool fastPath = true; // the simple emulation suffices
    uint32_t kind = 0;    // blend kind 0-2 (flag bits 5-6)
    // Per cycle: blends nothing (plain), may add more than one (complex), reads the framebuffer.
    bool passthrough[2] = {false, false};
    bool numeratorCanOverflow[2] = {false, false};
    bool usesFramebufferColor[2] = {false, false};
};
BlenderAnalysis analyzeBlender(uint64_t otherMode);

// The draw's material, 108 bytes in this order (floats unless noted).
struct Material {
    float rspLightDiffuseMix = 0;
    uint32_t unnamed = 0;
    float ignoreNormalFactor = 0;
    float uvDetailScale = 1;
    float reflectionFactor = 0;
    float reflectionFresnelFactor = 1;
    float roughnessFactor = 0;
    float refractionFactor = 0;
    float shadowCatcherFactor = 0;
    float specularColor[3] = {0.5f, 0.5f, 0.5f};
    float specularExponent = 5;
    float solidAlphaMultiplier = 1;
    float shadowAlphaMultiplier = 1;
    float depthOrderBias = 0;
    float depthDecalBias = 0;
    float shadowRayBias = 1;
    float selfLight[3] = {0, 0, 0};
    uint32_t lightGroupMaskBits = 0xFFFFFFFF;
    float diffuseColorMix[4] = {0, 0, 0, 0};
    uint32_t trailing = 0;

    // The defaults of a draw: decals (Z mode 3) get depth biases of 0.02; draws that neither
    // compare nor update depth are self-lit and in no light group.
    static Material defaults(const DrawStatus& status, bool overrideDiffuseMix, float diffuseMix);
};
static_assert(sizeof(Material) == 108 && offsetof(Material, specularColor) == 36 &&
              offsetof(Material, selfLight) == 72 && offsetof(Material, lightGroupMaskBits) == 84 &&
              offsetof(Material, diffuseColorMix) == 88);

// The light estimated from a projection's accumulator: the heaviest entry (the first on a tie),
// colour = colour sum / weight x intensity, direction normalised, position = direction x
// distance. No entry: colour (0.8, 0.7, 0.6), direction (0.5, 1.0, 0.0). A black entry (weight 0)
// gives colour 0 and a zero direction the fallback direction (never NaN).
Projection::Light estimateLight(const Projection& projection, float intensity, float distance);

} // namespace Lumo
