// Material presets: the description's JSON form, the preset entry and the copy into a draw's
// material block.
#include "Lumo/preset_material.h"

#include "preset_json.h"

namespace Lumo {

using namespace presetjson;

namespace MA = MaterialAttribute;

// Overlays the description on a block that already holds values: a field is copied only when its
// bit is set in enabledAttributes, otherwise the block keeps its own. With just the
// RoughnessFactor bit set, one value changes; a mask of 0 changes nothing. A new attribute needs a
// line here and one in each of the two JSON functions below.
void MaterialDescription::applyTo(Material& block) const {
    const uint32_t on = enabledAttributes;
    if (on & MA::RSPLightDiffuseMix) block.rspLightDiffuseMix = rspLightDiffuseMix;
    if (on & MA::IgnoreNormalFactor) block.ignoreNormalFactor = ignoreNormalFactor;
    if (on & MA::UVDetailScale) block.uvDetailScale = uvDetailScale;
    if (on & MA::ReflectionFactor) block.reflectionFactor = reflectionFactor;
    if (on & MA::ReflectionFresnelFactor) block.reflectionFresnelFactor = reflectionFresnelFactor;
    if (on & MA::RoughnessFactor) block.roughnessFactor = roughnessFactor;
    if (on & MA::RefractionFactor) block.refractionFactor = refractionFactor;
    if (on & MA::ShadowCatcherFactor) block.shadowCatcherFactor = shadowCatcherFactor;
    // One bit covers the whole colour, and exactly three components of the block are written.
    if (on & MA::SpecularColor) {
        for (size_t i = 0; i < 3; ++i)
            block.specularColor[i] = specularColor[i];
    }
    if (on & MA::SpecularExponent) block.specularExponent = specularExponent;
    if (on & MA::SolidAlphaMultiplier) block.solidAlphaMultiplier = solidAlphaMultiplier;
    if (on & MA::ShadowAlphaMultiplier) block.shadowAlphaMultiplier = shadowAlphaMultiplier;
    if (on & MA::DepthOrderBias) block.depthOrderBias = depthOrderBias;
    if (on & MA::DepthDecalBias) block.depthDecalBias = depthDecalBias;
    if (on & MA::ShadowRayBias) block.shadowRayBias = shadowRayBias;
    if (on & MA::SelfLight) {
        for (size_t i = 0; i < 3; ++i)
            block.selfLight[i] = selfLight[i];
    }
    // The mask replaces the block's mask; the two are not combined.
    if (on & MA::LightGroupMaskBits) block.lightGroupMaskBits = lightGroupMaskBits;
    // Four components here, unlike the two colours above, so the loop bound differs.
    if (on & MA::DiffuseColorMix) {
        for (size_t i = 0; i < 4; ++i)
            block.diffuseColorMix[i] = diffuseColorMix[i];
    }
}

// Writes each value even when its bit is clear in enabledAttributes, so an attribute that is
// switched off keeps its number through a save and a load.
void to_json(json& j, const MaterialDescription& d) {
    j = json::object();
    j["ignoreNormalFactor"] = number(d.ignoreNormalFactor);
    j["uvDetailScale"] = number(d.uvDetailScale);
    j["reflectionFactor"] = number(d.reflectionFactor);
    j["reflectionFresnelFactor"] = number(d.reflectionFresnelFactor);
    j["roughnessFactor"] = number(d.roughnessFactor);
    j["refractionFactor"] = number(d.refractionFactor);
    j["shadowCatcherFactor"] = number(d.shadowCatcherFactor);
    j["specularColor"] = d.specularColor;
    j["specularExponent"] = number(d.specularExponent);
    j["solidAlphaMultiplier"] = number(d.solidAlphaMultiplier);
    j["shadowAlphaMultiplier"] = number(d.shadowAlphaMultiplier);
    j["depthOrderBias"] = number(d.depthOrderBias);
    j["shadowRayBias"] = number(d.shadowRayBias);
    j["selfLight"] = d.selfLight;
    j["lightGroupMaskBits"] = d.lightGroupMaskBits;
    j["diffuseColorMix"] = d.diffuseColorMix;
    j["rspLightDiffuseMix"] = number(d.rspLightDiffuseMix);
    j["depthDecalBias"] = number(d.depthDecalBias);
    // The mask is stored as a plain number, which makes the bit positions part of the file format:
    // renumbering them would make existing files enable other fields.
    j["enabledAttributes"] = d.enabledAttributes;
}

void from_json(const json& j, MaterialDescription& d) {
    requireObject(j);
    // Filled separately from d and copied over at the end, so a failed read leaves the caller's
    // description unchanged.
    MaterialDescription r;
    // The fallbacks are literals given here, not the struct's initialisers as in the light
    // description. The specular and alpha multiplier values fall back to 1, the other floats and
    // vectors to 0.
    r.ignoreNormalFactor = floatKey(j, "ignoreNormalFactor", 0);
    r.uvDetailScale = floatKey(j, "uvDetailScale", 0);
    r.reflectionFactor = floatKey(j, "reflectionFactor", 0);
    r.reflectionFresnelFactor = floatKey(j, "reflectionFresnelFactor", 0);
    r.roughnessFactor = floatKey(j, "roughnessFactor", 0);
    r.refractionFactor = floatKey(j, "refractionFactor", 0);
    r.shadowCatcherFactor = floatKey(j, "shadowCatcherFactor", 0);
    r.specularColor = vectorKey(j, "specularColor", float3{1, 1, 1});
    r.specularExponent = floatKey(j, "specularExponent", 1);
    r.solidAlphaMultiplier = floatKey(j, "solidAlphaMultiplier", 1);
    r.shadowAlphaMultiplier = floatKey(j, "shadowAlphaMultiplier", 1);
    r.depthOrderBias = floatKey(j, "depthOrderBias", 0);
    r.shadowRayBias = floatKey(j, "shadowRayBias", 0);
    r.selfLight = vectorKey(j, "selfLight", float3{});
    // No fallback is passed for the mask: r keeps its initial value unless the callback assigns
    // one.
    readKey(j, "lightGroupMaskBits", [&](const json& v) { r.lightGroupMaskBits = readUint32(v); });
    r.diffuseColorMix = vectorKey(j, "diffuseColorMix", float4{});
    r.rspLightDiffuseMix = floatKey(j, "rspLightDiffuseMix", 0);
    r.depthDecalBias = floatKey(j, "depthDecalBias", 0);
    // Read as 64 bits and cut to the low 32, so 4294967297 (2^32 + 1) gives 1. The mask does not
    // follow from which keys are present: a value whose bit is clear is loaded, but applyTo
    // ignores it.
    readKey(j, "enabledAttributes", [&](const json& v) { r.enabledAttributes = uint32_t(readUint64(v)); });
    d = r;
}

// Of this preset's own keys only "description" is required, and its absence returns false before
// any field declared here is touched. The others fall back to defaults, and a value that cannot be
// read throws.
bool PresetMaterial::readJson(const json& j) {
    if (!PresetBase::readJson(j)) return false;
    const auto description = j.find("description");
    if (description == j.end()) return false;
    // Parsed into a local first, because a later key may still throw after the description has
    // been read.
    MaterialDescription d;
    inKey("description", [&] { from_json(*description, d); });
    std::string light = stringKey(j, "lightPresetName");
    const float primTint = floatKey(j, "lightPrimColorTint", 0);
    const float primAttenuation = floatKey(j, "lightPrimAlphaAttenuation", 0);
    const float envTint = floatKey(j, "lightEnvColorTint", 0);
    const float envAttenuation = floatKey(j, "lightEnvAlphaAttenuation", 0);
    // The scale falls back to 1, while the tints and attenuations above fall back to 0.
    const float scale = floatKey(j, "lightScale", 1);
    const bool interpolation = boolKey(j, "interpolationEnabled", true);
    // The reads that can throw are finished, so the fields below change together or not at all.
    // The explicit this is needed because the local iterator of the same name hides the member.
    this->description = d;
    lightPresetName = std::move(light);
    lightPrimColorTint = primTint;
    lightPrimAlphaAttenuation = primAttenuation;
    lightEnvColorTint = envTint;
    lightEnvAlphaAttenuation = envAttenuation;
    lightScale = scale;
    interpolationEnabled = interpolation;
    return true;
}

bool PresetMaterial::writeJson(json& j) const {
    if (!PresetBase::writeJson(j)) return false;
    // Converted by to_json above into a nested object, the form readJson passes to from_json.
    j["description"] = description;
    j["lightPresetName"] = lightPresetName;
    j["lightPrimColorTint"] = number(lightPrimColorTint);
    j["lightPrimAlphaAttenuation"] = number(lightPrimAlphaAttenuation);
    j["lightEnvColorTint"] = number(lightEnvColorTint);
    j["lightEnvAlphaAttenuation"] = number(lightEnvAlphaAttenuation);
    j["lightScale"] = number(lightScale);
    j["interpolationEnabled"] = interpolationEnabled;
    return true;
}

} // namespace Lumo
