// Material presets: shading parameters that a draw-call preset puts on the draw calls it matches,
// each with a bit saying whether the preset sets it, plus a light preset to attach (with a scale
// and tints by the draw's colours) and the draw's frame-interpolation flag.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Lumo/draw_completion.h"
#include "Lumo/math_types.h"
#include "Lumo/preset_base.h"

namespace Lumo {

// The bit of each attribute in `enabledAttributes` (0x1000 belongs to none). The fields are those
// of the draw's material block (Material), which they are copied into by name.
namespace MaterialAttribute {
constexpr uint32_t IgnoreNormalFactor = 0x1;
constexpr uint32_t UVDetailScale = 0x2;
constexpr uint32_t ReflectionFactor = 0x4;
constexpr uint32_t ReflectionFresnelFactor = 0x8;
constexpr uint32_t RoughnessFactor = 0x10;
constexpr uint32_t RefractionFactor = 0x20;
constexpr uint32_t ShadowCatcherFactor = 0x40;
constexpr uint32_t SpecularColor = 0x80;
constexpr uint32_t SpecularExponent = 0x100;
constexpr uint32_t SolidAlphaMultiplier = 0x200;
constexpr uint32_t ShadowAlphaMultiplier = 0x400;
constexpr uint32_t DepthOrderBias = 0x800;
constexpr uint32_t ShadowRayBias = 0x2000;
constexpr uint32_t SelfLight = 0x4000;
constexpr uint32_t LightGroupMaskBits = 0x8000;
constexpr uint32_t DiffuseColorMix = 0x10000;
constexpr uint32_t RSPLightDiffuseMix = 0x20000;
constexpr uint32_t DepthDecalBias = 0x40000;
} // namespace MaterialAttribute

struct MaterialDescription {
    float rspLightDiffuseMix = 0;
    float ignoreNormalFactor = 0;
    float uvDetailScale = 0;
    float reflectionFactor = 0;
    float reflectionFresnelFactor = 0;
    float roughnessFactor = 0;
    float refractionFactor = 0;
    float shadowCatcherFactor = 0;
    float3 specularColor;
    float specularExponent = 0;
    float solidAlphaMultiplier = 0;
    float shadowAlphaMultiplier = 0;
    float depthOrderBias = 0;
    float depthDecalBias = 0;
    float shadowRayBias = 0;
    float3 selfLight;
    uint32_t lightGroupMaskBits = 0;
    float4 diffuseColorMix;
    uint32_t enabledAttributes = 0;

    // Copies the enabled attributes into a draw's material block; the others keep their values.
    void applyTo(Material& block) const;
};

// Every key is read, an absent one with its reading default: specularColor (1, 1, 1),
// specularExponent and both alpha multipliers 1, everything else 0. "enabledAttributes" is read
// as 64 bits and the low 32 kept.
void to_json(nlohmann::json& j, const MaterialDescription& description);
void from_json(const nlohmann::json& j, MaterialDescription& description);

class PresetMaterial : public PresetBase {
public:
    PresetMaterial() = default;
    PresetMaterial(const PresetMaterial&) = default;
    PresetMaterial& operator=(const PresetMaterial&) = default;
    ~PresetMaterial() override = default;

    // False (the entry is skipped, the fields unchanged) without "description".
    bool readJson(const nlohmann::json& j) override;
    bool writeJson(nlohmann::json& j) const override;

    MaterialDescription description;
    std::string lightPresetName; // empty: none
    float lightPrimColorTint = 0;
    float lightPrimAlphaAttenuation = 0;
    float lightEnvColorTint = 0;
    float lightEnvAlphaAttenuation = 0;
    float lightScale = 1;
    bool interpolationEnabled = true;
};

} // namespace Lumo
